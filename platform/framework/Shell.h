#pragma once
// Command lines run to completion through /bin/sh -c.  Execute waits for the command's
// end; its standard output and error output come back together.

#include "platform/framework/Types.h"

#include <vector>

class Shell {
public:
    // Runs `command` with /bin/sh -c and waits.  Text given to Write before is the
    // command's standard input; otherwise it reads nothing (/dev/null).
    void Execute(const String& command);
    // Exit status of the last command (0 = success); 128 + n when a signal n ended it,
    // 124 when it ran past TimeOut or showed no sign of work for the silence limit (see
    // RunCommand), 127 when the shell could not be started.  A command
    // cut short because the program was asked to end (see RunCommand) gives 128 + the
    // number of that signal.
    Int32 ErrorCode() const { return errorCode_; }
    // Output of the last command: standard output and error output in the order written,
    // LF line ends as the command wrote them.
    String Result() const { return result_; }
    String ReadAll() const { return result_; }
    // Limit in milliseconds for one command; at or below 0, no limit.  A command that
    // runs longer is ended together with everything it started.
    Int32 TimeOut = -1;
    // Queues text for the standard input of the next command.
    void Write(const String& text) { input_ += text; }
    // Sets a variable in the environment of every later command of this shell only (the
    // program's own environment stays as it is).
    void SetVariable(const String& name, const String& value) {
        environment_.push_back(name + "=" + value);
    }

private:
    String input_;
    std::vector<String> environment_;
    String result_;
    Int32 errorCode_ = 0;
};

// The engine under Shell, also for the AppleScript stand-in: runs argv[0] with argv
// (no shell unless argv says so).  A command inherits the program's environment without
// its secrets (the database password, the legacy key and PGPASSWORD) and without libpq's
// variables; `environment` ("NAME=value" entries, libpq's too) is added on top.  A command
// whose end cannot be read counts as failed (status 1).
// No command holds the program when it is asked to end: once a signal that WatchEndSignals
// watches has arrived (EndSignal), the command and everything it started (its process
// group and every process below it, a process that made a session of its own too) are
// ended (SIGTERM with SIGCONT, SIGKILL a few seconds later for what is left) and the call
// returns with `endSignal` set; after such a signal no command is started at all.  A
// time-out ends the command in the same way, and so does silence: a command whose
// processes show no sign of work (ProgressWatch: none running, none reading or writing, no
// output) for ProgressWatch::SilenceLimit, say one frozen by SIGSTOP or blocked on a pipe
// nobody writes; the output (the error output when kept apart) then ends with a line that
// names the command, the time of its last sign and what was done.  A command that goes on
// working is waited for however long it takes.  While it waits, the program's windows are
// kept answering (ServiceWhileWaiting).
struct CommandOptions {
    String input;                    // standard input; empty means /dev/null
    Boolean mergeErrorOutput = True; // error output into `output`
    Int32 timeoutMs = -1;
    // Whether silence ends the command (see above).  Off only for a command that waits for
    // a person (a password prompt).
    Boolean endSilent = True;
    // What the log calls the command ("initdb"); empty: the name of the program it runs
    // (for "/bin/sh -c", the first word of the command line).
    String name;
    std::vector<String> environment;
    // Hands the command the read end of a pipe whose write end only this program holds,
    // its number in the variable named here (empty: none): the pipe shows its end once this
    // program has ended in any way, also to a process that the command forked and that
    // the parent-death signal did not reach.
    String lifelineVariable;
};
struct CommandResult {
    Int32 exitStatus = 0; // as Shell::ErrorCode
    String output;
    String errorOutput; // only when not merged
    Boolean timedOut = False;
    // Ended because it showed no sign of work for the silence limit (timedOut is set too).
    Boolean silent = False;
    // The signal asking the program to end that cut the command short (or kept it from
    // starting); 0 when none did.  The status is then 128 + its number, and the output
    // (the error output when kept apart) ends with a line that names the signal.
    Int32 endSignal = 0;
};
CommandResult RunCommand(const std::vector<String>& argv, const CommandOptions& options = {});

// Whether the process `pid` is there, of any account; one that has ended and waits only
// to be reaped by its parent is not.
Boolean ProcessRunning(Int64 pid);

// What /proc/PID/stat says after the process's name, which may hold anything, ")" too:
// " S ppid pgrp ..."; empty when the process is gone or the file cannot be read.
String ProcessStat(Int64 pid);

// What /proc/PID/stat tells of a process, read once for all who need it.
struct ProcessFacts {
    long pid = 0;
    char state = 0; // R, S, D, T, Z, ...
    long parent = 0;
    long group = 0;
    long session = 0;
    unsigned long long cpu = 0;     // processor time (user and system), in clock ticks
    unsigned long long started = 0; // start time, in clock ticks after the boot
};
// False when the process is gone or its stat cannot be read.
bool ReadProcessFacts(Int64 pid, ProcessFacts& facts);
// Every process now in /proc, of any account, but zombies and the dead.
std::vector<ProcessFacts> LiveProcesses();

// The environment variables that hold the program's secrets, which no child inherits.
const std::vector<String>& SecretVariableNames();

// Whether `entry` ("NAME=value", or a bare name) is one of libpq's variables: every name
// that starts with "PG" (PGHOSTADDR, PGSERVICE, PGSSLMODE, PGOPTIONS, ...).  libpq takes
// where and how to connect from them for every parameter not given, or given empty, and
// the PostgreSQL programs read more of them; no child inherits one.
Boolean IsLibpqVariable(const char* entry);

// Removes every libpq variable from this program's environment, so that no connection it
// makes and no program it runs can be sent elsewhere by them.  Only at the start of a
// program, before a second thread exists: the environment is not safe to change later.
void ForgetLibpqVariables();
