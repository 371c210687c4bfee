// The attach point of the sysop's console, opened once the door knows its node.
#pragma once

// Opens it for Caller.NodeNumber; a listing shows the caller's name, level and minutes left.
void OpenConsoleAttachPoint();
