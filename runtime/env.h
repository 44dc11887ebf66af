// The runtime's environment store: every setting is read through envget.
#pragma once

// The value of a setting, or null.
char* envget(const char* name);
// Body of qvr_putenv: stores NAME=value; 0 or -1.
int rt_qvr_putenv(const char* text);
