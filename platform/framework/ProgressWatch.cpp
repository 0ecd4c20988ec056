#include "platform/framework/ProgressWatch.h"

#include "platform/framework/Shell.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::chrono::milliseconds& Limit() {
    static std::chrono::milliseconds limit = ProgressWatch::kSilenceLimit;
    return limit;
}

// Looks closer than this apart would only read /proc again for nothing.
constexpr std::chrono::milliseconds kLookEvery{200};

// What the process read and wrote so far, by any way (rchar, wchar) and on the disk
// (read_bytes, write_bytes).  Only its own account and root can read it; 0 otherwise,
// and the other signs stand alone.
unsigned long long IoCount(long pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    unsigned long long value = 0, sum = 0;
    while (io >> name >> value)
        if (name == "rchar:" || name == "wchar:" || name == "read_bytes:" || name == "write_bytes:")
            sum += value;
    return sum;
}

} // namespace

std::chrono::milliseconds ProgressWatch::SilenceLimit() {
    return Limit();
}

void ProgressWatch::SetSilenceLimit(std::chrono::milliseconds limit) {
    Limit() = limit > std::chrono::milliseconds(0) ? limit : kSilenceLimit;
}

String ProgressWatch::SpanText(std::chrono::milliseconds span) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(span).count();
    if (seconds % 60 == 0 && seconds > 0) {
        const auto minutes = seconds / 60;
        return std::to_string(minutes) + (minutes == 1 ? " Minute" : " Minuten");
    }
    return std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden");
}

ProgressWatch::ProgressWatch(long root, long group) : root_(root), group_(group) {
    Heard();
}

void ProgressWatch::Watch(long root, long group) {
    root_ = root;
    group_ = group;
    seen_.clear();
    looked_ = false;
}

void ProgressWatch::Heard() {
    lastSign_ = Clock::now();
    lastSignWall_ = std::chrono::system_clock::now();
}

bool ProgressWatch::Look() {
    const auto now = Clock::now();
    if (root_ <= 0 && group_ <= 0)
        return false;
    if (looked_ && now - lastLook_ < kLookEvery)
        return false;
    const bool first = !looked_;
    looked_ = true;
    lastLook_ = now;

    const std::vector<ProcessFacts> all = LiveProcesses();
    std::multimap<long, const ProcessFacts*> children;
    for (const ProcessFacts& p : all)
        children.emplace(p.parent, &p);
    std::vector<const ProcessFacts*> watched;
    std::map<long, bool> taken;
    for (const ProcessFacts& p : all) {
        if ((root_ > 0 && p.pid == root_) || (group_ > 0 && p.group == group_)) {
            watched.push_back(&p);
            taken[p.pid] = true;
        }
    }
    // Everything below the root and the group's members, whichever group it made.  With a
    // group (a command), a process that made a session of its own is not the command's
    // work: it is a server the command started, which lives on apart from it.
    for (size_t i = 0; i < watched.size(); ++i) {
        const auto range = children.equal_range(watched[i]->pid);
        for (auto it = range.first; it != range.second; ++it)
            if (!taken[it->second->pid] &&
                (group_ <= 0 || it->second->session == watched[i]->session)) {
                taken[it->second->pid] = true;
                watched.push_back(it->second);
            }
    }

    bool sign = false;
    std::map<long, Sample> now_seen;
    for (const ProcessFacts* p : watched) {
        const Sample sample{p->started, p->cpu + IoCount(p->pid)};
        now_seen[p->pid] = sample;
        if (p->state == 'R' || p->state == 'D')
            sign = true;
        const auto before = seen_.find(p->pid);
        if (before == seen_.end() || before->second.started != sample.started ||
            before->second.work != sample.work)
            sign = true; // started since the last look, or worked
    }
    // A process that ended since the last look did something too.
    for (const auto& [pid, sample] : seen_)
        if (now_seen.find(pid) == now_seen.end())
            sign = true;
    seen_ = std::move(now_seen);
    // The first look only learns where the processes stand.
    if (sign && !first)
        Heard();
    return sign && !first;
}

bool ProgressWatch::Silent() const {
    return SilentFor() >= SilenceLimit();
}

ProgressWatch::Clock::duration ProgressWatch::SilentFor() const {
    return Clock::now() - lastSign_;
}

std::chrono::milliseconds ProgressWatch::Left() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(SilenceLimit() - SilentFor());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

String ProgressWatch::SinceText() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(lastSignWall_);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
