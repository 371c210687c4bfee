// Descriptors held back from the start of a call for its last steps: the write-back,
// the error log and the system log each need one, and a door run near its descriptor
// limit (ulimit -n) must still write the drop file back, or say why it could not.
#pragma once

// Takes the spare descriptors (as many as there are, up to a few); a second call while
// they are held does nothing.
void HoldSpareDescriptors();
// Gives them back, for the steps that need them; true when one was held, so that a
// descriptor is free now.
bool ReleaseSpareDescriptors();
// Whether a descriptor can be opened now.
bool DescriptorFree();
