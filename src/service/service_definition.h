// The stored definition of a service object: the values its published
// properties take when it is built, kept in the program as a table and read
// into the object while it is constructed.
//
// The values are read in the order they are stored (Name, OldCreateOrder,
// DisplayName, ErrorSeverity, Description, FailureActions), each through the property's setter so
// that the setting rules apply; properties that the definition does not store keep their class
// defaults. The hooks and child components that a definition names are methods and members of the
// service class itself: its constructor sets them after the values, in the stored order. Reading
// never fails.
#pragma once

#include <string>

#include "service/service.h"

namespace palvex::service {

struct TServiceDefinition {
    std::string Name;
    bool OldCreateOrder = false;
    std::string DisplayName;
    TErrorSeverity ErrorSeverity = TErrorSeverity::esNormal;
    std::string Description;
    TFailureActions FailureActions;
};

void ReadServiceDefinition(TService& service, const TServiceDefinition& definition);

// The manager service: named "PalvexProManagerService" for both the service
// control manager and the user, ignoring errors at start, described in one
// sentence (the build's PALVEX_SERVICE_DESCRIPTION, which the installer
// package shows too), and restarted 60 s after its first and second failure
// (nothing after the third), the count starting again after a day without a
// failure. Its constructor then
// sets AfterInstall to ServiceAfterInstall, OnExecute to ServiceExecute, and
// creates Timer1 with OnTimer set to Timer1Timer, which starts the timer.
TServiceDefinition PalvexProManagerServiceDefinition();

} // namespace palvex::service
