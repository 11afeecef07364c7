// Running a module's hook scripts before and after a change, with the change's details in their environment.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plugin_internal.h"
#include "proc_wait.h"
#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

// Runs an event's hook scripts around a change, with one handle carrying the state from call to
// call. Init finds the module's version numbers in this table and collects the scripts that fit
// them, the setters fill the argument table, an action runs the scripts in a forked child, and
// exit releases the handle. Every public call puts the caller's error code back before it returns,
// so a failure shows in the return value and not in that code. The lookup stops at the null name,
// which must stay the last row.
const TERV_PLUGIN_MODULE TERV_PLUGIN_MODULE_TABLE[] = {
    {"share", 2, 0},
    {"user", 1, 0},
    {"service", 1, 0},
    {"net", 1, 0},
    {"group", 1, 0},
    {"task_scheduler", 1, 0},
    {"dirsvs", 1, 0},
    {nullptr, -1, -1},
};

namespace {

// A hook failure must not replace the error the calling operation is about
// to report: the code found on entry is put back on the way out.
class ErrCodeKeeper {
public:
    // Make this the first local of a function: it reads the code on construction and is destroyed
    // last, after the function's log line has used the newer code.
    ErrCodeKeeper() : code_(TLIBCErrGet()) {}
    ~ErrCodeKeeper()
    {
        if (TLIBCErrGet() != code_) TLIBC_ERR_SET(code_);
    }
    ErrCodeKeeper(const ErrCodeKeeper &) = delete;
    ErrCodeKeeper &operator=(const ErrCodeKeeper &) = delete;

private:
    int code_;
};

const char *OrNull(const char *s)
{
    return s != nullptr ? s : "(null)";
}

const TERV_PLUGIN_MODULE *FindModule(const char *name)
{
    for (const TERV_PLUGIN_MODULE *row = TERV_PLUGIN_MODULE_TABLE; row->szName != nullptr; ++row) {
        if (strcmp(row->szName, name) == 0) return row;
    }
    return nullptr;
}

// The handle is cleared before the names are checked, so a failed call never leaves old pointers
// in it. A failure after the allocations leaves the list and the table in the handle for
// TERVPluginExit to release.
bool Init(const char *szModule, const char *szEvent, TERV_PLUGIN_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    *pHandle = {};
    if (szModule == nullptr || szEvent == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    pHandle->pScripts = TLIBCSzListAlloc(1024);
    pHandle->pArguments = TLIBCSzHashAlloc(1024);
    if (pHandle->pScripts == nullptr || pHandle->pArguments == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    const TERV_PLUGIN_MODULE *module = FindModule(szModule);
    if (module == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    // Scripts under "/usr/libexec" enter the list first and so run first. A directory that does
    // not exist adds nothing and is no failure; one that exists but cannot be listed ends the
    // init.
    for (const char *format : {"/usr/libexec/%s", "/usr/local/libexec/%s"}) {
        char dir[4096];
        snprintf(dir, sizeof dir, format, szEvent);
        // The major number must match and the script's minor may not be higher: for "share" (2, 0)
        // a script answering "2.0" is taken, "2.1" and "1.0" are not.
        if (TERVPluginScriptEnum(&pHandle->pScripts, dir, module->major, module->minor) != 0) return false;
    }
    // Set last, so that an action on a handle whose init failed runs nothing.
    pHandle->initialised = 1;
    return true;
}

// The forked child of an action: the environment of the hooks, then every
// script in turn. Never returns.
[[noreturn]] void RunScripts(int action, const TERV_PLUGIN_HANDLE *pHandle)
{
    // This happens in the child, so the caller's own environment stays as it was. The hooks
    // inherit none of it: they get PATH and the arguments.
    if (clearenv() != 0 || setenv("PATH", tlibc_detail::kPluginPath, 1) != 0) _exit(1);
    TLIB_SZLIST *names = TLIBCSzListAlloc(1024);
    if (names == nullptr || TLIBCSzHashEnumKey(pHandle->pArguments, &names) < 0) _exit(1);
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = TLIBCSzListGet(names, i);
        const char *value = TLIBCSzHashGetValue(pHandle->pArguments, name);
        if (value == nullptr || setenv(name, value, 1) != 0) _exit(1);
    }
    TLIBCSzListFree(names);

    const char *flag = action == TERV_PLUGIN_ACTION_PRE ? "--pre" : "--post";
    for (int i = 0; pHandle->pScripts != nullptr && i < pHandle->pScripts->nItem; ++i) {
        const char *script = TLIBCSzListGet(pHandle->pScripts, i);
        int r = -1;
        if (TLIBCFileIsRegular(script)) {
            // Gives the script's exit status, 0 after a time-out, or -1 when it could not be run
            // or ended by a signal. Only -1 is logged, so a script exiting with 3 passes silently
            // and the next one still runs.
            r = TLIBCProcTimedExecWithEnv(tlibc_detail::kPluginTimeout, script, flag, nullptr);
        } else {
            TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        }
        if (r == -1) {
            syslog(LOG_ERR, "%s:%d Fail to execute service plugin script (%s %d) " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, script, action, TLIBC_ERR_ARGS);
        }
    }
    // The scripts' results do not reach the parent, which sees a failure only when the environment
    // could not be built. _exit also keeps the child from flushing stdio buffers copied from the
    // parent.
    _exit(0);
}

bool Action(int action, TERV_PLUGIN_HANDLE *pHandle)
{
    if (pHandle == nullptr || (action != TERV_PLUGIN_ACTION_PRE && action != TERV_PLUGIN_ACTION_POST)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    // No hooks to run counts as success, so callers need not check how the init went.
    if (!pHandle->initialised) return true;
    tlibc_detail::SigChldDefault sigchld;
    pid_t pid = TLIBCProcFork();
    if (pid < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_FORK_FAILED);
        return false;
    }
    if (pid == 0) RunScripts(action, pHandle);
    int status = 0;
    // Blocks until the whole list is done: at two seconds each, three hanging scripts hold the
    // caller for about six.
    if (tlibc_detail::WaitPid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return false;
    }
    return true;
}

}  // namespace

int TERVPluginInit(const char *szModule, const char *szEvent, TERV_PLUGIN_HANDLE *pHandle)
{
    ErrCodeKeeper keep;
    if (Init(szModule, szEvent, pHandle)) return 0;
    syslog(LOG_ERR, "%s:%d Plugin init Failed (module %s envent %s) " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           OrNull(szModule), OrNull(szEvent), TLIBC_ERR_ARGS);
    return -1;
}

// An empty value passes, an empty name does not: setenv refuses such a name, and the child would
// then give up before running a single script.
int TERVPluginSetArg(TERV_PLUGIN_HANDLE *pHandle, const char *szName, const char *szValue)
{
    ErrCodeKeeper keep;
    if (!TLIBC_ARG_CHECK(((void *)0) != pHandle)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != pHandle->pArguments)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szName && '\0' != *szName)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szValue)) return -1;
    return TLIBCSzHashSetValue(&pHandle->pArguments, szName, szValue) < 0 ? -1 : 0;
}

int TERVPluginSetIntArg(TERV_PLUGIN_HANDLE *pHandle, const char *szName, int value)
{
    ErrCodeKeeper keep;
    char text[1024];
    snprintf(text, sizeof text, "%d", value);
    return TERVPluginSetArg(pHandle, szName, text);
}

int TERVPluginAction(int action, TERV_PLUGIN_HANDLE *pHandle)
{
    ErrCodeKeeper keep;
    if (Action(action, pHandle)) return 0;
    syslog(LOG_ERR, "%s:%d Plugin action Failed " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    return -1;
}

// Clearing the handle drops the freed pointers and the initialised mark, so a later action on it
// returns 0 without forking.
int TERVPluginExit(TERV_PLUGIN_HANDLE *pHandle)
{
    ErrCodeKeeper keep;
    if (pHandle == nullptr) return -1;
    TLIBCSzListFree(pHandle->pScripts);
    TLIBCSzHashFree(pHandle->pArguments);
    *pHandle = {};
    return 0;
}
