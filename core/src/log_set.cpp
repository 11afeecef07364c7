// Writing one event: to the local log and, on a high-availability pair, to the pair's log or other node.
#include <syslog.h>

#include <cstdlib>

#include "log_upward.h"
#include "tlibc_check.h"
#include "tlibc_event_log.h"

namespace {

// The pair's roles for the event log: write into its database, send to the
// other node, or both.
constexpr int kRoleWrite = 1;
constexpr int kRoleSend = 2;
constexpr int kRoleBoth = 3;

// A null detail keeps its placeholder; an empty one shows as a blank.
const char *Detail(const char *d)
{
    if (d == nullptr) return "";
    return *d == '\0' ? " " : d;
}

}  // namespace

int TERVLogSet1(int logType, int level, unsigned int uEventId, const char *szDetail1, const char *szDetail2,
                const char *szDetail3, const char *szDetail4)
{
    char *sentence = TERVLogEventTextGet(uEventId, "enu", Detail(szDetail1), Detail(szDetail2), Detail(szDetail3),
                                         Detail(szDetail4));
    const char *user = TERVUserCurrentNameGet();
    if (sentence == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to convert event key.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int ret = 0;
    if (TERVLogSyslogSend(logType, level, sentence) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to send syslog to remote server.", TLIBC_SRC_FILE, __LINE__);
        ret = -1;
    }
    // The pair still gets the entry when the local daemon did not.
    if (TERVHAIsRunning()) {
        int role = HANodeRoleGet();
        if ((role == kRoleWrite || role == kRoleBoth) && HALogMessageWrite(logType, level, sentence, user) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to write syslog to database.", TLIBC_SRC_FILE, __LINE__);
            ret = -1;
        }
        if ((role == kRoleSend || role == kRoleBoth) && HALogMessageSend(logType, level, sentence, user) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to send syslog to remote node.", TLIBC_SRC_FILE, __LINE__);
            ret = -1;
        }
    }
    free(sentence);
    return ret;
}
