# The server programs the converter runs from <app>/Resources/PostgreSQL/080402/bin are
# launchers of the machine's newest PostgreSQL: the newest version under Debian's
# /usr/lib/postgresql/<version>/bin, else the programs pg_config names.  TOBRINKA_PG_BINDIR
# points the build at another folder.
set(TOBRINKA_PG_BINDIR "" CACHE PATH "Folder of PostgreSQL's initdb, pg_ctl and createdb")

function(_tobrinka_pg_bindir_ok dir result)
    set(ok TRUE)
    foreach(tool initdb pg_ctl createdb postgres)
        if(NOT EXISTS "${dir}/${tool}")
            set(ok FALSE)
        endif()
    endforeach()
    set(${result} ${ok} PARENT_SCOPE)
endfunction()

set(_pg_bindir "")
if(TOBRINKA_PG_BINDIR)
    _tobrinka_pg_bindir_ok("${TOBRINKA_PG_BINDIR}" _ok)
    if(NOT _ok)
        message(FATAL_ERROR "TOBRINKA_PG_BINDIR=${TOBRINKA_PG_BINDIR} does not hold initdb, "
                            "pg_ctl, createdb and postgres.")
    endif()
    set(_pg_bindir "${TOBRINKA_PG_BINDIR}")
endif()

if(NOT _pg_bindir)
    file(GLOB _pg_versions LIST_DIRECTORIES true RELATIVE /usr/lib/postgresql /usr/lib/postgresql/*)
    list(FILTER _pg_versions INCLUDE REGEX "^[0-9]+(\\.[0-9]+)*$")
    list(SORT _pg_versions COMPARE NATURAL ORDER DESCENDING)
    foreach(v IN LISTS _pg_versions)
        _tobrinka_pg_bindir_ok("/usr/lib/postgresql/${v}/bin" _ok)
        if(_ok)
            set(_pg_bindir "/usr/lib/postgresql/${v}/bin")
            break()
        endif()
    endforeach()
endif()

if(NOT _pg_bindir)
    find_program(TOBRINKA_PG_CONFIG pg_config)
    if(TOBRINKA_PG_CONFIG)
        execute_process(COMMAND ${TOBRINKA_PG_CONFIG} --bindir
                        OUTPUT_VARIABLE _pg_config_bindir OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE _pg_config_rc)
        if(_pg_config_rc EQUAL 0)
            _tobrinka_pg_bindir_ok("${_pg_config_bindir}" _ok)
            if(_ok)
                set(_pg_bindir "${_pg_config_bindir}")
            endif()
        endif()
    endif()
endif()

if(NOT _pg_bindir)
    message(FATAL_ERROR
        "No PostgreSQL server programs found (initdb, pg_ctl, createdb and postgres under "
        "/usr/lib/postgresql/<version>/bin or where pg_config points).  Install them "
        "(scripts/bootstrap installs the Debian package postgresql-15), or set "
        "TOBRINKA_PG_BINDIR to the folder that holds them.")
endif()
message(STATUS "PostgreSQL server programs: ${_pg_bindir}")
# The tests start a finished cluster with these programs, as its owner would.
set(TOBRINKA_PG_SERVER_BINDIR "${_pg_bindir}" CACHE INTERNAL "")

# The launchers run every program through setpriv (util-linux 2.33 or later): it changes the
# account when the converter runs as root and ties each program's life to the converter's.
find_program(TOBRINKA_SETPRIV setpriv PATHS /usr/bin /bin)
if(NOT TOBRINKA_SETPRIV)
    message(FATAL_ERROR "setpriv is missing; the server launchers need it (Debian package "
                        "util-linux).")
endif()
execute_process(COMMAND ${TOBRINKA_SETPRIV} --pdeathsig KILL -- true
                RESULT_VARIABLE _setpriv_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _setpriv_rc EQUAL 0)
    message(FATAL_ERROR "${TOBRINKA_SETPRIV} does not know --pdeathsig; the server launchers "
                        "need util-linux 2.33 or later.")
endif()

set(_launcher_dir ${TOBRINKA_RESOURCES_DIR}/PostgreSQL/080402/bin)
file(MAKE_DIRECTORY ${_launcher_dir})
set(PG_BINDIR "${_pg_bindir}")
foreach(TOOL initdb pg_ctl createdb)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/launcher.in ${_launcher_dir}/${TOOL} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    install(PROGRAMS ${_launcher_dir}/${TOOL} DESTINATION Resources/PostgreSQL/080402/bin)
endforeach()
unset(TOOL)
unset(PG_BINDIR)
