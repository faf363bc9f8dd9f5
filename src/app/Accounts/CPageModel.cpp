/*
 * Lets a screen go at once unless its model overrides back().
 */
#include "app/Accounts/CPageModel.h"

bool CPageModel::back()
{
    return true;
}
