// The current employee number: at most four characters and a terminating zero.
#pragma once

extern char g_szEmployee[10];
