// Built-in service folders: the shares that belong to the system's services.
#pragma once

// The service id of a shared-folder name (case ignored): positive for a
// service's share whose service is supported, 0 or -1 otherwise.
int TERVServiceIdGet(const char *szName);
