// Anchor of the dialogs library; the exported dialog functions live in their own files.
#include "cmndlg/zev_cmndlg_export.h"
