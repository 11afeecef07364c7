// A test's body in a child process with a time limit (sandbox only), for
// calls that must not hang.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace txmtest {

// Runs the body in a child of the caller's own, in a process group of its
// own, and gives its text back (or a text that starts with "child: " when
// the child ended otherwise); nothing when the child had not ended within
// the seconds (it is killed then, with its group).
std::optional<std::string> RunInChild(const std::function<std::string()> &body, int seconds);

}  // namespace txmtest
