// What the model's service control manager promises, checked against the model natively and
// against Windows itself (the Windows build runs the same cases under Wine): registering,
// opening, querying and deleting a service, the errors of each, and the dispatcher that refuses
// a program the manager did not start.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

#include "contract/contract_host.h"

namespace palvex::service {
namespace {

using platform::Dword;
using platform::ScHandle;

// A name apart from the program's own service, so the cases only touch a service they create
// themselves.
constexpr char kName[] = "PalvexContractService";

// A service main that does nothing; the dispatcher case only needs an entry for the table it
// refuses.
void PALVEX_WINAPI NoServiceMain(Dword, char**) {}

// Every case gets a manager handle with all access, and starts and ends with no service named
// kName. A case that stops half-way therefore does not spoil the next one.
class ServiceContract : public ::testing::Test {
protected:
    contract::ContractHost host;
    // p is built from host and s from p, so these members must stay declared in this order for
    // initialisation to work.
    platform::Platform p = host.platform();
    platform::ServiceApi& s = p.services;

    void SetUp() override {
        // If the manager cannot be opened, the ASSERT ends SetUp with the last error shown, and
        // manager_ stays 0, so TearDown does not close it.
        manager_ = s.OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess);
        ASSERT_NE(manager_, 0) << p.errors.GetLastError();
        // Removing first as well clears a service left registered by an earlier run.
        Remove();
    }
    void TearDown() override {
        Remove();
        if (manager_ != 0) {
            s.CloseServiceHandle(manager_);
        }
    }

    // A service that never starts by itself; its program need not exist.
    ScHandle Create(const char* name) {
        // The service is demand-started and its program does not exist on disk, so it stays
        // stopped and can be registered, queried and deleted without anything running.
        return s.CreateServiceA(manager_, name, "Palvex contract service",
                                platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
                                platform::kServiceDemandStart, platform::kServiceErrorIgnore,
                                "\"C:\\Palvex Contract\\nothing.exe\"", "", nullptr, "", nullptr,
                                "");
    }

    // Opens the service by name and deletes it. When it does not exist, the handle is 0 and
    // nothing further is done.
    void Remove() {
        ScHandle service = s.OpenServiceA(manager_, kName, platform::kServiceAllAccess);
        if (service != 0) {
            s.DeleteService(service);
            s.CloseServiceHandle(service);
        }
    }

    // Stays 0 until SetUp opens the manager; TearDown closes it only when it is set.
    ScHandle manager_ = 0;
};

TEST_F(ServiceContract, AServiceIsRegisteredFoundInAnyLetterCaseQueriedAndDeleted) {
    ScHandle created = Create(kName);
    ASSERT_NE(created, 0) << p.errors.GetLastError();

    // The name in another letter case still opens the service, because service names are compared
    // without regard to case.
    ScHandle opened =
        s.OpenServiceA(manager_, "palvexCONTRACTservice", platform::kServiceAllAccess);
    ASSERT_NE(opened, 0) << p.errors.GetLastError();
    platform::ServiceStatus status;
    ASSERT_TRUE(s.QueryServiceStatus(opened, &status));
    EXPECT_EQ(status.currentState, platform::kServiceStopped);

    // Deleting works through the second handle. Once both handles are closed the name is gone, and
    // opening it fails with kErrorServiceDoesNotExist.
    EXPECT_TRUE(s.DeleteService(opened));
    EXPECT_TRUE(s.CloseServiceHandle(opened));
    EXPECT_TRUE(s.CloseServiceHandle(created));
    EXPECT_EQ(s.OpenServiceA(manager_, kName, platform::kServiceAllAccess), 0);
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceContract, ASecondServiceOfTheSameNameIsRefusedWith1073) {
    ScHandle created = Create(kName);
    ASSERT_NE(created, 0) << p.errors.GetLastError();
    // A name that differs only in case is the same service, so the second create fails with
    // kErrorServiceExists.
    EXPECT_EQ(Create("PALVEXCONTRACTSERVICE"), 0);
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorServiceExists);
    EXPECT_TRUE(s.CloseServiceHandle(created));
}

TEST_F(ServiceContract, AMissingServiceCannotBeOpenedWith1060) {
    EXPECT_EQ(s.OpenServiceA(manager_, kName, platform::kServiceAllAccess), 0);
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceContract, APathDescriptionAndFailureActionsAreTakenWhileTheHandleIsOpen) {
    ScHandle created = Create(kName);
    ASSERT_NE(created, 0) << p.errors.GetLastError();

    // kServiceNoChange keeps the type, start and error control, and the null pointers leave the
    // other settings alone; only the binary path changes.
    EXPECT_TRUE(s.ChangeServiceConfigA(
        created, platform::kServiceNoChange, platform::kServiceNoChange, platform::kServiceNoChange,
        "\"C:\\Palvex Contract\\other.exe\"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << p.errors.GetLastError();
    const platform::ServiceDescription description{"What the contract service does."};
    EXPECT_TRUE(s.ChangeServiceConfig2A(created, platform::kServiceConfigDescription, &description))
        << p.errors.GetLastError();
    // Restart after 60000, then no action; the list holds two entries, matching actionCount.
    const platform::ScAction actions[] = {{platform::kScActionRestart, 60000},
                                          {platform::kScActionNone, 0}};
    platform::ServiceFailureActions failure;
    failure.resetPeriod = 86400;
    failure.actionCount = 2;
    failure.actions = actions;
    EXPECT_TRUE(s.ChangeServiceConfig2A(created, platform::kServiceConfigFailureActions, &failure))
        << p.errors.GetLastError();

    // Once the handle is closed, the same value is refused with kErrorInvalidHandle, so changes
    // are taken only while it is open.
    EXPECT_TRUE(s.CloseServiceHandle(created));
    EXPECT_FALSE(
        s.ChangeServiceConfig2A(created, platform::kServiceConfigDescription, &description));
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorInvalidHandle);
}

TEST_F(ServiceContract, TheDispatcherRefusesAProgramTheManagerDidNotStartWith1063) {
    // The table ends with a null entry, as the dispatcher expects.
    platform::ServiceTableEntry table[] = {{kName, &NoServiceMain}, {nullptr, nullptr}};
    // This process was not started by the manager, so the dispatcher returns false at once with
    // kErrorFailedServiceControllerConnect and never calls NoServiceMain.
    EXPECT_FALSE(s.StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorFailedServiceControllerConnect);
}

} // namespace
} // namespace palvex::service
