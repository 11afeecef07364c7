// The migration mode's record of the steps that must not run twice for one update.
#include "config_record.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_line_reader.h"
#include "updt_steps.h"

namespace updt_config {

namespace {

struct Recorded {
    int (*step)(void);
    const char *name;
};

// Run twice they rotate the percentages again, scramble a scrambled
// password and switch the time server off again.
constexpr Recorded kRecorded[] = {
    {UpdateWarningPercentKeys, "UpdateWarningPercentKeys"},
    {UpdateDDNSPasswd, "UpdateDDNSPasswd"},
    {UpdateNtpClientServerKeys, "UpdateNtpClientServerKeys"},
};

const char *RecordedName(const UPDT_CONFIG_STEP &row)
{
    for (const Recorded &r : kRecorded) {
        if (r.step == row.step) return r.name;
    }
    return nullptr;
}

// As the version file's record reads them: leading digits, -1 for a
// small-fix number that is absent or empty; false without a build.
bool RunningVersion(int *build, int *smallfix)
{
    char value[64] = "";
    if (TLIBCFileGetKeyValue(kRunningVersionFile, "buildnumber", value, sizeof value, 0) <= 0) return false;
    *build = static_cast<int>(strtol(value, nullptr, 10));
    if (*build == 0) return false;
    *smallfix = -1;
    if (TLIBCFileGetKeyValue(kRunningVersionFile, "smallfixnumber", value, sizeof value, 0) > 0 && value[0] != '\0') {
        *smallfix = static_cast<int>(strtol(value, nullptr, 10));
    }
    return true;
}

// The names under the key; none when the record is missing, of another
// key, or cannot be read. A line cut short (no line break) counts as absent.
std::vector<std::string> ReadRecord(const std::string &key)
{
    std::vector<std::string> done;
    tlibc::File in = tlibc::OpenToRead(kRecordFile);
    if (!in) {
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d failed to read %s, every step runs [%m]", TLIBC_SRC_FILE, __LINE__, kRecordFile);
        }
        return done;
    }
    tlibc::LineReader lines(in.get());
    std::string_view line;
    if (!lines.Next(&line) || line != key + "\n") return done;
    while (lines.Next(&line)) {
        if (line.empty() || line.back() != '\n') break;
        line.remove_suffix(1);
        for (const Recorded &r : kRecorded) {
            if (line == r.name) done.emplace_back(line);
        }
    }
    if (!lines.ReachedEnd(TLIBC_ERR_READ_FAILED)) {
        syslog(LOG_ERR, "%s:%d failed to read %s, every step runs", TLIBC_SRC_FILE, __LINE__, kRecordFile);
        done.clear();
    }
    return done;
}

}  // namespace

MigrationRecord::MigrationRecord(const UPDT_CONFIG_UPDATE_INFO &info)
{
    int build = 0;
    int smallfix = -1;
    if (!RunningVersion(&build, &smallfix)) return;
    key_ = "from=" + std::to_string(info.build) + "," + std::to_string(info.smallfix) +
           " to=" + std::to_string(build) + "," + std::to_string(smallfix) + " event=" + std::to_string(info.event);
    done_ = ReadRecord(key_);
}

bool MigrationRecord::Ran(const UPDT_CONFIG_STEP &row) const
{
    const char *name = RecordedName(row);
    if (name == nullptr) return false;
    // Said once, and only to a run that has such a step.
    if (key_.empty() && !warned_) {
        syslog(LOG_ERR, "%s:%d failed to get buildnumber from %s, no step is recorded", TLIBC_SRC_FILE, __LINE__,
               kRunningVersionFile);
        warned_ = true;
    }
    return std::find(done_.begin(), done_.end(), name) != done_.end();
}

void MigrationRecord::Succeeded(const UPDT_CONFIG_STEP &row)
{
    const char *name = RecordedName(row);
    if (key_.empty() || name == nullptr) return;
    done_.emplace_back(name);
    std::string text = key_ + "\n";
    for (const std::string &d : done_) text += d + "\n";
    // A power cut after the rename must not lose it: the folder is synced.
    tlibc::FileRewrite rewrite(kRecordFile);
    rewrite.SetOwnerAndMode(geteuid(), getegid(), 0600);
    rewrite.SyncFolder();
    if (!rewrite.Begin() || !rewrite.Write(text) || !rewrite.Commit()) {
        syslog(LOG_ERR, "%s:%d failed to record %s in %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, name, kRecordFile,
               TLIBC_ERR_ARGS);
    }
}

}  // namespace updt_config
