// Security descriptors, owners and the caller's identity: one-to-one
// forwarding to Win32. Seam headers first (see types.h).
#include "win32_host.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace win32host {

// On success the descriptor is allocated by Win32 and must be released with LocalFree. size may be
// null.
host::Bool Win32Host::ConvertStringSecurityDescriptorToSecurityDescriptorA(const char* text,
                                                                           host::Dword revision,
                                                                           void** descriptor,
                                                                           host::Dword* size) {
    // Lets callers pass a host::SecurityAttributes wherever a seam function takes void* security
    // attributes.
    static_assert(sizeof(host::SecurityAttributes) == sizeof(SECURITY_ATTRIBUTES));
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        text, revision, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor),
        reinterpret_cast<PULONG>(size));
}

// Unlike most seam calls, this returns the Win32 error code directly, with ERROR_SUCCESS on
// success. owner, group, dacl and sacl point into the returned descriptor, which the caller frees
// with LocalFree.
host::Dword Win32Host::GetNamedSecurityInfoA(const char* objectName, int objectType,
                                             host::Dword securityInfo, void** owner, void** group,
                                             void** dacl, void** sacl, void** descriptor) {
    return ::GetNamedSecurityInfoA(objectName, static_cast<SE_OBJECT_TYPE>(objectType),
                                   securityInfo, reinterpret_cast<PSID*>(owner),
                                   reinterpret_cast<PSID*>(group), reinterpret_cast<PACL*>(dacl),
                                   reinterpret_cast<PACL*>(sacl),
                                   reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor));
}

host::Bool Win32Host::IsWellKnownSid(void* sid, int wellKnownSidType) {
    return ::IsWellKnownSid(sid, static_cast<WELL_KNOWN_SID_TYPE>(wellKnownSidType));
}

host::Bool Win32Host::CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid,
                                         host::Dword* size) {
    // size is in and out. When it is too small, the call fails with ERROR_INSUFFICIENT_BUFFER and
    // size is set to the bytes the SID needs.
    return ::CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(wellKnownSidType), domainSid, sid,
                                reinterpret_cast<DWORD*>(size));
}

host::Bool Win32Host::EqualSid(void* sid1, void* sid2) {
    return ::EqualSid(sid1, sid2);
}

host::Handle Win32Host::GetCurrentProcess() {
    // A pseudo-handle for the calling process; it never needs CloseHandle.
    return reinterpret_cast<host::Handle>(::GetCurrentProcess());
}

host::Bool Win32Host::OpenProcessToken(host::Handle process, host::Dword desiredAccess,
                                       host::Handle* token) {
    // The seam handle pointer is written through as a native HANDLE. The token must be closed with
    // CloseHandle.
    return ::OpenProcessToken(reinterpret_cast<HANDLE>(process), desiredAccess,
                              reinterpret_cast<PHANDLE>(token));
}

host::Bool Win32Host::GetTokenInformation(host::Handle token, int infoClass, void* info,
                                          host::Dword length, host::Dword* returnLength) {
    // Ensures a buffer sized for host::TokenUserInfo is large enough for the native TOKEN_USER. A
    // call with length 0 fails and reports the needed size in returnLength.
    static_assert(sizeof(host::TokenUserInfo) == sizeof(TOKEN_USER));
    return ::GetTokenInformation(reinterpret_cast<HANDLE>(token),
                                 static_cast<TOKEN_INFORMATION_CLASS>(infoClass), info, length,
                                 reinterpret_cast<PDWORD>(returnLength));
}

}  // namespace win32host
