/*
 * Holds the single caller record that drop-file readers fill and writers use.
 */
#include "dropfiles/caller_record.h"

CallerRecord Caller;
