// Another process's way to the run lock of a simulated machine: the private
// namespace "cpldrix" bound to the Administrators group, made when nobody has
// it and opened otherwise, as a run of the program does, and the mutex
// "cpldrix\run" in it. A process whose account the namespace does not admit
// gets no namespace: open() is false and error() says why.
#pragma once

#include <vector>

#include "host/host.h"
#include "sim_host.h"

class RunLockNamespace {
  public:
    static constexpr const wchar_t* kAlias = L"cpldrix";
    static constexpr const char* kLock = "cpldrix\\run";
    static constexpr const char* kAccess = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

    explicit RunLockNamespace(simhost::SimHost& host) : host_(host) {
        boundary_ = host.CreateBoundaryDescriptorW(kAlias, 0);
        host::Dword size = 0;
        (void)host.CreateWellKnownSid(host::WinBuiltinAdministratorsSid, nullptr, nullptr, &size);
        std::vector<unsigned char> administrators(size);
        if (boundary_ == nullptr ||
            !host.CreateWellKnownSid(host::WinBuiltinAdministratorsSid, nullptr,
                                     administrators.data(), &size) ||
            !host.AddSIDToBoundaryDescriptor(&boundary_, administrators.data())) {
            error_ = host.GetLastError();
            return;
        }
        void* descriptor = nullptr;
        if (!host.ConvertStringSecurityDescriptorToSecurityDescriptorA(
                kAccess, host::SDDL_REVISION_1, &descriptor, nullptr)) {
            error_ = host.GetLastError();
            return;
        }
        host::SecurityAttributes attributes;
        attributes.lpSecurityDescriptor = descriptor;
        namespace_ = host.CreatePrivateNamespaceW(&attributes, boundary_, kAlias);
        if (namespace_ == nullptr && host.GetLastError() == host::ERROR_ALREADY_EXISTS) {
            namespace_ = host.OpenPrivateNamespaceW(boundary_, kAlias);
        }
        error_ = namespace_ != nullptr ? host::ERROR_SUCCESS : host.GetLastError();
        (void)host.LocalFree(descriptor);
    }
    ~RunLockNamespace() {
        if (namespace_ != nullptr) {
            (void)host_.ClosePrivateNamespace(namespace_, 0);
        }
        if (boundary_ != nullptr) {
            host_.DeleteBoundaryDescriptor(boundary_);
        }
    }
    RunLockNamespace(const RunLockNamespace&) = delete;
    RunLockNamespace& operator=(const RunLockNamespace&) = delete;

    bool open() const { return namespace_ != nullptr; }
    host::Dword error() const { return error_; }
    host::Handle boundary() const { return boundary_; }
    // CreateMutexA of the run lock, in the namespace while it is open.
    host::Handle createLock(host::Bool initialOwner, void* securityAttributes = nullptr) {
        return host_.CreateMutexA(securityAttributes, initialOwner, kLock);
    }

  private:
    simhost::SimHost& host_;
    host::Handle boundary_ = nullptr;
    host::Handle namespace_ = nullptr;
    host::Dword error_ = host::ERROR_SUCCESS;
};
