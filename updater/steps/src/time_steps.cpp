// Migration steps of the time settings: the time zone files and the NTP daemon's configuration.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "step_support.h"
#include "terv_crontab.h"
#include "terv_time.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_replace.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "updt_time_steps.h"

namespace {

const char kNtpConf[] = "/etc/ntp.conf";

// The words of an ntp.conf line as the daemon reads them: split at blanks
// and tabs, up to a "#" that begins a comment.
std::vector<std::string> NtpWords(std::string_view line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos || line[at] == '#') break;
        const size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool FirstWordIs(std::string_view line, std::string_view word)
{
    const std::vector<std::string> words = NtpWords(line);
    return !words.empty() && words[0] == word;
}

// A server, peer or pool line marked preferred: "prefer" among the options
// behind the address.
bool MarkedPrefer(std::string_view line)
{
    const std::vector<std::string> words = NtpWords(line);
    return words.size() > 2 && std::find(words.begin() + 2, words.end(), "prefer") != words.end();
}

using LineTest = std::function<bool(std::string_view)>;

// The file's lines, each with its line end. False with the error code set.
bool ReadNtpLines(std::vector<std::string> *lines)
{
    tlibc::File fp(fopen(kNtpConf, "re"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    tlibc::HeapPtr<char> buf;
    char *raw = nullptr;
    size_t cap = 0;
    for (ssize_t n; (n = getline(&raw, &cap, fp.get())) > 0;) lines->emplace_back(raw, static_cast<size_t>(n));
    buf.reset(raw);
    if (ferror(fp.get())) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    return true;
}

// The file as the step's parts see it: read once, changed in memory and
// written once at the end, so that a cut leaves the old file or the new one
// (the server lines dropped and the preferred one not yet in made the rerun
// prefer the local clock).
class NtpText {
public:
    NtpText() : read_(ReadNtpLines(&lines_)) {}
    // A copy of the lines; a failed read fails again with its error code.
    bool Read(std::vector<std::string> *lines) const
    {
        if (!read_) {
            readError_.Restore();
            return false;
        }
        *lines = lines_;
        return true;
    }
    // `failure` is what is logged when the one write fails and this was the
    // first change.
    void Write(const std::vector<std::string> &lines, std::string failure)
    {
        lines_ = lines;
        if (!changed_) failure_ = std::move(failure);
        changed_ = true;
    }
    bool Changed() const { return changed_; }
    bool Commit() const
    {
        std::string text;
        for (const std::string &line : lines_) text += line;
        return tlibc::FileReplace(kNtpConf, text);
    }
    const std::string &Failure() const { return failure_; }

private:
    std::vector<std::string> lines_;
    bool read_;
    tlibc::ErrStateKeep readError_;
    bool changed_ = false;
    std::string failure_;
};

std::string WithoutLineEnd(const std::string &line)
{
    return line.substr(0, line.find_last_not_of("\r\n") + 1);
}

// Removes the first line of "/etc/ntp.conf" that the test takes; a failure,
// also no such line, is logged with the line's name and the step goes on.
void RemoveNtpLine(NtpText *conf, const LineTest &test, const char *name)
{
    std::vector<std::string> lines;
    bool removed = conf->Read(&lines);
    if (removed) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return test(l); });
        if (it == lines.end()) {
            TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
            removed = false;
        } else {
            lines.erase(it);
            conf->Write(lines, std::string("Failed to remove ") + name + " in /etc/ntp.conf.");
        }
    }
    if (!removed) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, name,
               TLIBC_ERR_ARGS);
    }
}

// The first line the test takes into `line` (128 bytes): 1, 0 for none, -1
// when the file cannot be read or the line does not fit (0x0100).
int FirstNtpLine(const NtpText &conf, const LineTest &test, char (&line)[128])
{
    std::vector<std::string> lines;
    if (!conf.Read(&lines)) return -1;
    for (const std::string &l : lines) {
        if (!test(l)) continue;
        const std::string text = WithoutLineEnd(l);
        if (text.size() >= sizeof line) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        snprintf(line, sizeof line, "%s", text.c_str());
        return 1;
    }
    return 0;
}

const LineTest kServerLine = [](std::string_view l) { return FirstWordIs(l, "server"); };

// The line that is to be the only server line, into `line` (128 bytes):
// the preferred line, else the first server line marked preferred, else
// the local clock. False when no such line can be had whole; the server
// lines must then stay as they are.
bool PreferredServerLine(const NtpText &conf, char (&line)[128])
{
    int found = FirstNtpLine(conf, MarkedPrefer, line);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get prefer line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return false;
    }
    if (found > 0) return true;

    char server[128] = "";
    found = FirstNtpLine(conf, kServerLine, server);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get server line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return false;
    }
    if (found == 0) {
        snprintf(line, sizeof line, "%s", "server 127.127.1.0 prefer");
        return true;
    }
    const int len = snprintf(line, sizeof line, "%s prefer", server);
    if (len < 0 || static_cast<size_t>(len) >= sizeof line) {
        syslog(LOG_ERR, "%s:%d The server line is too long to be marked prefer in /etc/ntp.conf.", TLIBC_SRC_FILE,
               __LINE__);
        return false;
    }
    return true;
}

// Every server line goes; then the preferred line takes the place of a
// preferred line still there, or joins the end of the file.
void KeepOnlyPreferredServer(NtpText *conf, const char *line)
{
    std::vector<std::string> lines;
    bool done = conf->Read(&lines);
    if (done) {
        const size_t before = lines.size();
        std::erase_if(lines, [](const std::string &l) { return kServerLine(l); });
        if (lines.size() != before) conf->Write(lines, "Failed to remove server line in /etc/ntp.conf.");
    }
    if (!done) {
        syslog(LOG_ERR, "%s:%d Failed to remove server line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
    lines.clear();
    done = conf->Read(&lines);
    if (done) {
        auto it = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return MarkedPrefer(l); });
        if (it != lines.end()) {
            *it = std::string(line) + (it->back() == '\n' ? "\n" : "");
        } else {
            if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
            lines.push_back(std::string(line) + "\n");
        }
        conf->Write(lines, "Failed to insert prefer server in /etc/ntp.conf.");
    }
    if (!done) {
        syslog(LOG_ERR, "%s:%d Failed to insert prefer server in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, TLIBC_ERR_ARGS);
    }
}

}  // namespace

int UpdateZoneInfo(void)
{
    char buf[256] = "";
    tlibc::HeapPtr<char> grown;
    char *zone = buf;
    size_t need = 0;
    if (TERVZoneGet(buf, sizeof buf, &need) != 0) {
        bool read = false;
        if (TLIBCErrGet() == TLIBC_ERR_BUFFER_TOO_SMALL && need > 0) {
            grown.reset(static_cast<char *>(calloc(need, 1)));
            read = grown != nullptr && TERVZoneGet(grown.get(), need, &need) == 0;
            zone = grown.get();
        }
        if (!read) {
            syslog(LOG_ERR, "%s:%d get timezone failed", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    syslog(LOG_WARNING, "update zoneinfo: %s", zone);
    // The zone's own rules decide the clock flag now; it is read as the
    // flag's owner always did, but nothing of it is passed on.
    int daylightSaving = 0;
    if (TERVZoneIsDayLightSaving(&daylightSaving) != 0) daylightSaving = 0;
    if (TERVZoneSet(zone) < 0) {
        syslog(LOG_ERR, "%s:%d set timezone failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int UpdateNtpConf(void)
{
    if (TERVCrontabUpdate("/usr/sbin/ntpdate", nullptr, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove ntpdate in /etc/crontab." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
    if (!TLIBCFileIsRegular(kNtpConf)) return 0;

    NtpText conf;
    // Each line is known by its first word, as the daemon reads it.
    RemoveNtpLine(&conf, [](std::string_view l) { return FirstWordIs(l, "logfile"); }, "logfile");
    RemoveNtpLine(&conf, [](std::string_view l) { return FirstWordIs(l, "fudge"); }, "fudge");
    RemoveNtpLine(&conf, [](std::string_view l) { return FirstWordIs(l, "driftfile"); }, "driftfile");

    char line[128] = "";
    if (PreferredServerLine(conf, line)) KeepOnlyPreferredServer(&conf, line);

    std::vector<std::string> lines;
    if (!conf.Read(&lines)) {
        syslog(LOG_ERR, "%s:%d Failed to remove includefile /etc/ntp.conf.pool", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    auto includesPool = [](const std::string &l) {
        const std::vector<std::string> words = NtpWords(l);
        return words.size() == 2 && words[0] == "includefile" && words[1] == "/etc/ntp.conf.pool";
    };
    auto it = std::find_if(lines.begin(), lines.end(), includesPool);
    const bool found = it != lines.end();
    if (found) {
        lines.erase(it);
        conf.Write(lines, "Failed to remove includefile /etc/ntp.conf.pool");
    }
    const bool written = !conf.Changed() || conf.Commit();
    if (!written) {
        syslog(LOG_ERR, "%s:%d %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, conf.Failure().c_str(), TLIBC_ERR_ARGS);
    }
    const bool removed = found && written;
    if (!removed) {
        syslog(LOG_ERR, "%s:%d Failed to remove includefile /etc/ntp.conf.pool", TLIBC_SRC_FILE, __LINE__);
        // A run cut after the line went left the file: it goes once no line
        // includes it.
        if (found) return 0;
    }
    if (std::none_of(lines.begin(), lines.end(), includesPool)) TLIBCFileUnlink("/etc/ntp.conf.pool");
    return 0;
}
