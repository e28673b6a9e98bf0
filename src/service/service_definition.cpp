/*
 * Copies a stored definition into a service through its setters, and builds the manager service's
 * definition.
 */
#include "service/service_definition.h"

namespace palvex::service {

void ReadServiceDefinition(TService& service, const TServiceDefinition& definition) {
    // Each value goes through its setter, so any rules those setters keep apply here too.
    service.SetName(definition.Name);
    service.SetOldCreateOrder(definition.OldCreateOrder);
    service.SetDisplayName(definition.DisplayName);
    service.SetErrorSeverity(definition.ErrorSeverity);
    service.SetDescription(definition.Description);
    service.SetFailureActions(definition.FailureActions);
}

TServiceDefinition PalvexProManagerServiceDefinition() {
    // Delays are in milliseconds and the reset period in seconds: 60 × 1000 ms is one minute, and
    // 24 × 60 × 60 = 86 400 s is one day.
    constexpr platform::Dword kRestartDelay = 60 * 1000;
    constexpr platform::Dword kOneDay = 24 * 60 * 60;
    return TServiceDefinition{"PalvexProManagerService",
                              false,
                              "PalvexProManagerService",
                              TErrorSeverity::esIgnore,
                              PALVEX_SERVICE_DESCRIPTION,
                              TFailureActions{kOneDay,
                                              {{TRecoveryKind::rkRestart, kRestartDelay},
                                               {TRecoveryKind::rkRestart, kRestartDelay},
                                               {TRecoveryKind::rkNone, 0}}}};
}

} // namespace palvex::service
