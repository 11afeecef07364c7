// A stand-in for the file-index daemon: it listens on "/tmp/fileindexd.sck",
// records every 500-byte notice it gets and answers each from a script.
// Inside the sandbox only; failures of the stand-in itself throw
// std::runtime_error.
//
//   txmtest::StandInFileIndexDaemon daemon({txmtest::FileIndexAnswer::kFail});
//   ... code under test ...
//   EXPECT_EQ(daemon.Notices()[0].event, 0);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace txmtest {

class OtherUser;

enum class FileIndexAnswer {
    kOk,     // answers 0
    kFail,   // answers -1
    kClose,  // closes the connection without an answer
    kSilent, // keeps the connection open and never answers
};

struct FileIndexNotice {
    int event = 0;      // the first 4 bytes, host order
    std::string name;   // the share name, up to its terminating zero
    std::string bytes;  // everything the caller sent
};

class StandInFileIndexDaemon {
public:
    // Answers are used notice by notice; the last one repeats. A user other
    // than root listens as that user (OtherUser), as another local user could.
    explicit StandInFileIndexDaemon(std::vector<FileIndexAnswer> answers = {FileIndexAnswer::kOk}, uid_t user = 0);
    ~StandInFileIndexDaemon();  // stops it and removes the socket
    StandInFileIndexDaemon(const StandInFileIndexDaemon &) = delete;
    StandInFileIndexDaemon &operator=(const StandInFileIndexDaemon &) = delete;

    // The notices so far, in order.
    std::vector<FileIndexNotice> Notices() const;

private:
    pid_t pid_ = 0;                     // root's listener
    std::unique_ptr<OtherUser> other_;  // or another user's
};

}  // namespace txmtest
