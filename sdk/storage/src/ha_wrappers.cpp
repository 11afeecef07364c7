// Calls into the high-availability library: node role, log messages, its spaces and partition sizes.
#include "terv_ha.h"

namespace {

constexpr int kBoostNice = -15;
constexpr int kBoostIoPriority = 1 << 13;  // real-time class, level 0

// Raises the priority of a boosted process for its scope and restores it.
class PriorityBoost {
public:
    PriorityBoost()
    {
        if (TERVHAIsBoostedProcess() == 1 && TERVHAGetPriority(&nice_, &ioPriority_) == 1) {
            raised_ = true;
            TERVHASetPriority(kBoostNice, kBoostIoPriority);
        }
    }
    ~PriorityBoost()
    {
        if (raised_) TERVHASetPriority(nice_, ioPriority_);
    }
    PriorityBoost(const PriorityBoost &) = delete;
    PriorityBoost &operator=(const PriorityBoost &) = delete;

private:
    bool raised_ = false;
    int nice_ = 0;
    int ioPriority_ = 0;
};

// Calls the library's function of that name, holding a reference for the
// call only; `failure` when it cannot be reached.
template <typename R, typename... Args>
R HACall(const char *symbol, R failure, Args... args)
{
    PriorityBoost boost;
    void *fp = nullptr;
    if (TERVHADlGetFP(symbol, &fp) != 0) return failure;
    R result = failure;
    if (fp != nullptr) result = reinterpret_cast<R (*)(Args...)>(fp)(args...);
    TERVHADlClose();
    return result;
}

}  // namespace

int HAGetHeartbeatIF(char *szBuf, int cbBuf)
{
    return HACall("HAGetHeartbeatIF", -1, szBuf, cbBuf);
}

int HANodeRoleGet()
{
    return HACall("HANodeRoleGet", 0);
}

int HALogMessageSend(int logType, int level, const char *szSentence, const char *szUser)
{
    return HACall("HALogMessageSend", -1, logType, level, szSentence, szUser);
}

int HALogMessageWrite(int logType, int level, const char *szSentence, const char *szUser)
{
    return HACall("HALogMessageWrite", -1, logType, level, szSentence, szUser);
}

int TERVDrbdNameGet(const char *szSpacePath, char *szBuf, int cbBuf)
{
    return HACall("TERVDrbdNameGet", -1, szSpacePath, szBuf, cbBuf);
}

int TERVHASpaceCreate(const char *szSpacePath, const char *szDevice)
{
    return HACall("TERVHASpaceCreate", -1, szSpacePath, szDevice);
}

int TERVHASpaceDelete(const char *szSpacePath)
{
    return HACall("TERVHASpaceDelete", -1, szSpacePath);
}

int TERVHASpaceExpandResize(const char *szSpacePath, const char *szDevice)
{
    return HACall("TERVHASpaceExpandResize", -1, szSpacePath, szDevice);
}

unsigned long long TERVHAGetPartitionSize(const char *szDiskPath, int partition)
{
    return HACall("TERVHAGetPartitionSize", 0ULL, szDiskPath, partition);
}
