// Keeping the process from loading DLLs out of the folder it was started from. A bootstrap is run
// from a downloads folder, where anybody may have left a DLL named like a system one.
#pragma once

namespace exestub {

// Restricts the default DLL search of this process (and of the DLLs it loads later) to the system
// directory, where the system offers SetDefaultDllDirectories; does nothing where it does not.
// Called first thing at start-up. Its own result changes nothing: it may leave the last error set.
void RestrictDllSearchToSystem();

}  // namespace exestub
