#pragma once
// Writes a legacy root folder as a user of the old program would have it, for tests,
// demonstrations and benchmarks:
//   <root>/Data/Tobrinka.qdb              the main legacy database
//   <root>/Data/s.vdb                     the marker of a legacy data folder
//   <root>/Attachments/Attachments-0001.qdb, -0003, -0004, ...   (number 2 is left out)
//   <root>/Attachments/Info.txt           an item of another name
//   <preferences>/Tobrinka Preferences/TobrinkaPreferences.qpre   on request
// Every file is keyed with the legacy encryption key.  The contents follow from the seed
// alone (the encrypted bytes differ from run to run, as the cipher salts every file).
//
// Library target: tobrinka_legacy_store; program: make-legacy-store.

#include "platform/framework/Types.h"

namespace legacy_store {

struct Options {
    String root;                   // the legacy root folder; created when missing
    UInt64 seed = 1;               // every value follows from it
    Int64 records = 400;           // extra records of the large tables NOTE and L_200 together
    Int32 attachmentDatabases = 3; // numbered 1, 3, 4, ...
    Int32 emailsPerDatabase = 4;   // EMAIL records in each attachments database
    Int64 attachmentSize = 4096;   // mean size of an attachment in bytes
    Boolean withF7 = True;         // L_268_12 carries the field f_7AAAAAAAA
    // Also the cases the conversion must log: a picture no image library reads, an item
    // date the server refuses, and an attachment whose list row is linked already.
    Boolean problemCases = False;
    String preferences; // when set: the folder that gets "Tobrinka Preferences"
    String key;         // the legacy encryption key
};

struct Result {
    Boolean ok = False;
    String error;   // what went wrong, when not ok
    String summary; // JSON: what was written (see SummaryFormat in the program's help)
};

Result Generate(const Options& options);

} // namespace legacy_store
