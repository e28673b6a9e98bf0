#include "service/service_definition.h"

namespace palvex::service {

void ReadServiceDefinition(TService& service, const TServiceDefinition& definition) {
    service.SetName(definition.Name);
    service.SetOldCreateOrder(definition.OldCreateOrder);
    service.SetDisplayName(definition.DisplayName);
    service.SetErrorSeverity(definition.ErrorSeverity);
}

TServiceDefinition PalvexProManagerServiceDefinition() {
    return TServiceDefinition{"PalvexProManagerService", false, "PalvexProManagerService",
                              TErrorSeverity::esIgnore};
}

} // namespace palvex::service
