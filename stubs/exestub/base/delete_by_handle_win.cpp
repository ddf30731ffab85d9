/*
 * Sets the delete disposition on a handle the caller opened and still has to close afterwards.
 */
#include "exestub/base/delete_by_handle_win.h"

namespace exestub {

bool MarkForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

}  // namespace exestub
