#include "app/Screens/ContactCard.h"

#include "app/Shell/CKavelovumoManager.h"

namespace contactcard
{
bool ShouldPerformDefaultAction(EValue eValue, const SContact& rstContact)
{
    if ((eValue == EValue::ePHONE || eValue == EValue::eURL) && !rstContact.strNumberOrUri.isEmpty())
    {
        CKavelovumoManager::instance().dial(rstContact.strNumberOrUri, rstContact.strPhoto, rstContact.strName,
                                            rstContact.bIsSipUri);
    }
    return false;
}
}  // namespace contactcard
