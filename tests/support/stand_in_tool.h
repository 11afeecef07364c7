// The tool side of the recording stand-in (see txm_stand_in.h): journals
// the call and answers from the test's table. Header-only, so that other
// stand-in programs of the project journal and answer the same way and add
// answers of their own.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_format.h"

extern char **environ;

namespace txmtest::standin {

// Standard input is taken until its end or this long after the start; a
// caller that hands over a secret writes it at once.
inline constexpr int kInputLimitMs = 500;

inline std::string OwnPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

inline std::string ReadInput()
{
    std::string input;
    if (isatty(0)) return input;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= kInputLimitMs) break;
        pollfd pfd{0, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(kInputLimitMs - spent));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buf, static_cast<size_t>(n));
    }
    return input;
}

struct Answer {
    int status = 0;
    std::string out, err, run;
    long delayMs = 0;
};

// The rule for this call: the one with the longest matching leading
// arguments, the latest of equals; its answers are given call by call and
// the last one repeats. Updates the rule's call count. Nothing when no rule
// matches.
inline std::optional<Answer> PickAnswer(const std::string &path, const std::vector<std::string> &args)
{
    auto rules = SplitRecords(ParseFields(ReadAll(kAnswers)), "rule");
    int best = -1;
    size_t bestLead = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i][0].second != path) continue;
        std::vector<std::string> lead;
        for (const auto &[name, value] : rules[i]) {
            if (name == "lead") lead.push_back(value);
        }
        if (lead.size() > args.size()) continue;
        bool match = true;
        for (size_t k = 0; k < lead.size() && match; ++k) match = lead[k] == args[k];
        if (match && (best < 0 || lead.size() >= bestLead)) {
            best = static_cast<int>(i);
            bestLead = lead.size();
        }
    }
    if (best < 0) return std::nullopt;

    std::map<int, int> counts;
    for (const auto &[name, value] : ParseFields(ReadAll(kCounters))) {
        counts[atoi(name.c_str())] = atoi(value.c_str());
    }
    int call = counts[best]++;
    std::string text;
    for (const auto &[index, count] : counts) PutField(text, std::to_string(index), std::to_string(count));
    int fd = open(kCounters, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteAll(fd, text);
        close(fd);
    }

    std::vector<Answer> answers;
    for (const auto &[name, value] : rules[static_cast<size_t>(best)]) {
        if (name == "status") {
            answers.emplace_back();
            answers.back().status = atoi(value.c_str());
        } else if (answers.empty()) {
            continue;
        } else if (name == "out") {
            answers.back().out = value;
        } else if (name == "err") {
            answers.back().err = value;
        } else if (name == "run") {
            answers.back().run = value;
        } else if (name == "delay") {
            answers.back().delayMs = atol(value.c_str());
        }
    }
    if (answers.empty()) return Answer{};
    return answers[std::min(static_cast<size_t>(call), answers.size() - 1)];
}

// What a stand-in program answers itself where the test's table has no rule
// for the call (the tool's path, its arguments); nothing: exit 0 silently.
using BuiltInAnswer = std::function<std::optional<Answer>(const std::string &, const std::vector<std::string> &)>;

inline int RunTool(int argc, char **argv, const BuiltInAnswer &builtIn = {})
{
    std::string path;
    int first = 1;
    if (argc > 1 && strncmp(argv[1], kAsOption, strlen(kAsOption)) == 0) {
        path = argv[1] + strlen(kAsOption);
        first = 2;
    } else {
        path = OwnPath();
    }
    std::vector<std::string> args(argv + first, argv + argc);
    std::string input = ReadInput();
    std::string parent = ReadAll(("/proc/" + std::to_string(getppid()) + "/cmdline").c_str());

    Answer answer;
    {
        Lock lock;
        std::string journal = ReadAll(kJournal);
        size_t seq = SplitRecords(ParseFields(journal), "seq").size() + 1;
        std::string record;
        PutField(record, "seq", std::to_string(seq));
        PutField(record, "path", path);
        PutField(record, "argv0", argv[0]);
        for (const auto &a : args) PutField(record, "arg", a);
        PutField(record, "input", input);
        for (char **e = environ; *e != nullptr; ++e) PutField(record, "env", *e);
        PutField(record, "parent", parent);
        PutField(record, "pid", std::to_string(getpid()));
        int fd = open(kJournal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteAll(fd, record);
            close(fd);
        }
        std::optional<Answer> picked = PickAnswer(path, args);
        if (picked) {
            answer = *picked;
        } else if (builtIn) {
            answer = builtIn(path, args).value_or(Answer{});
        }
    }

    if (answer.delayMs > 0) {
        timespec ts{answer.delayMs / 1000, (answer.delayMs % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    if (!answer.run.empty()) {
        // The answer's script sees the call's arguments as "$@".
        std::vector<char *> shArgv = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                                      answer.run.data(), const_cast<char *>(path.c_str())};
        for (auto &a : args) shArgv.push_back(a.data());
        shArgv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv("/bin/sh", shArgv.data());
            _exit(127);
        }
        int status;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    WriteAll(1, answer.out);
    WriteAll(2, answer.err);
    return answer.status;
}

}  // namespace txmtest::standin
