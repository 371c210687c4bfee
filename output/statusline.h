// The sysop's rows 24 and 25: the status line and the key help.  Drawn straight into the
// screen model, never sent to the caller.
#pragma once

void STATUSLINE();
void HELPLINE();
