// Hook scripts: programs installed in "/usr/libexec/<event>" and
// "/usr/local/libexec/<event>" that run with "--pre" before and "--post"
// after a change of a module, with the change's details in their
// environment. None of these functions changes the caller's error code;
// their failures are logged.
#pragma once

struct TLIB_SZLIST;
struct TLIB_SZHASH;

// The hook set of one module and event, usually on the caller's stack.
struct TERV_PLUGIN_HANDLE {
    int initialised;            // 1 after a successful TERVPluginInit
    TLIB_SZLIST *pScripts;      // full paths of the accepted scripts, in the order found
    TLIB_SZHASH *pArguments;    // environment variables for the scripts
};

// A module's hook interface version; the table ends with a row without a
// name and -1, -1.
struct TERV_PLUGIN_MODULE {
    const char *szName;
    int major;
    int minor;
};
extern const TERV_PLUGIN_MODULE TERV_PLUGIN_MODULE_TABLE[];

// Actions.
enum : int {
    TERV_PLUGIN_ACTION_PRE = 4,   // "--pre"
    TERV_PLUGIN_ACTION_POST = 5,  // "--post"
};

// Finds the event's scripts written for the module's interface version.
// 0 or -1; call TERVPluginExit in either case.
int TERVPluginInit(const char *szModule, const char *szEvent, TERV_PLUGIN_HANDLE *pHandle);
// Pushes onto the list the path of every regular file of the directory whose
// answer to "--sdk-mod-ver" (its first output line, within 2 seconds) is
// "major.minor" of the same major and a minor not above this one. A missing
// directory gives nothing. 0, or -1 when the directory cannot be listed.
int TERVPluginScriptEnum(TLIB_SZLIST **ppList, const char *szDir, int major, int minor);
// name = value in the scripts' environment (replacing an earlier value). 0 or -1.
int TERVPluginSetArg(TERV_PLUGIN_HANDLE *pHandle, const char *szName, const char *szValue);
int TERVPluginSetIntArg(TERV_PLUGIN_HANDLE *pHandle, const char *szName, int value);
// Runs every script with "--pre" (4) or "--post" (5), one after another in a
// forked child, each for at most 2 seconds, with only PATH and the
// arguments in its environment. 0 (also for a handle that is not
// initialised), or -1.
int TERVPluginAction(int action, TERV_PLUGIN_HANDLE *pHandle);
// Frees the handle's list and arguments and zeroes it. 0, or -1 for null.
int TERVPluginExit(TERV_PLUGIN_HANDLE *pHandle);
