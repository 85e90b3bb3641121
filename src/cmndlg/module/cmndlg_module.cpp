// The shared object's own translation unit: the library is the whole dialogs core, linked in
// completely; this file only anchors the target.
#include "cmndlg/cmndlg.h"
