#pragma once
// The one rule for every wait of a run on something that works for it (a program it
// runs, the database server): the wait goes on while the other side shows signs of work
// and gives up only once it has shown none for the silence limit.  Signs are an answer
// the waiting side saw itself (Heard), and the processes watched here: one of them
// running or waiting on the disk (state R or D), its processor time or its I/O counters
// growing, a process of it starting or ending.  A stopped process (state T) or one
// blocked on something that never comes (a pipe nobody writes) shows none.

#include "platform/framework/Types.h"

#include <chrono>
#include <map>

class ProgressWatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long a wait goes on without any sign: two minutes unless changed (for the whole
    // program; tests shorten it).  A limit of 0 or less restores the two minutes.
    static constexpr std::chrono::milliseconds kSilenceLimit{120000};
    static std::chrono::milliseconds SilenceLimit();
    static void SetSilenceLimit(std::chrono::milliseconds limit);
    // The limit in words: "2 Minuten", "6 Sekunden".
    static String SpanText(std::chrono::milliseconds span);

    // Starts the silence now.  `root`: the process whose tree (it and every process below
    // it) is watched; `group`: a process group whose members are watched as well (then a
    // process below them that made a session of its own, a server they started, is not).
    // 0 for either: none.
    explicit ProgressWatch(long root = 0, long group = 0);

    void Watch(long root, long group = 0);
    // A sign the waiting side saw itself (an answer, output).
    void Heard();
    // Looks at the watched processes (at most a few times a second; a look asked for
    // sooner does nothing) and takes what they show for a sign.  True when a sign came
    // with this look.
    bool Look();
    // Whether the silence has lasted the limit.
    bool Silent() const;
    // How long the silence has lasted, and the time of day of the last sign ("20:01:05").
    Clock::duration SilentFor() const;
    String SinceText() const;
    // The time left until the silence reaches the limit (0 when it has).
    std::chrono::milliseconds Left() const;

private:
    struct Sample {
        unsigned long long started = 0;
        unsigned long long work = 0; // processor ticks and I/O counters together
    };
    long root_ = 0;
    long group_ = 0;
    std::map<long, Sample> seen_;
    Clock::time_point lastSign_;
    std::chrono::system_clock::time_point lastSignWall_;
    Clock::time_point lastLook_;
    bool looked_ = false;
};
