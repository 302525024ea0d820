// Security descriptors, owners and the caller's identity, with the Win32
// contracts. A descriptor or an SID is an opaque block of the host's: one
// from ConvertStringSecurityDescriptorToSecurityDescriptorA or
// GetNamedSecurityInfoA is released with LocalFree (devices.h), and the SIDs that
// GetNamedSecurityInfoA returns point into its descriptor.
#pragma once

#include "host/types.h"

namespace host {

constexpr Dword SDDL_REVISION_1 = 1;
// SE_OBJECT_TYPE
constexpr int SE_FILE_OBJECT = 1;
// SECURITY_INFORMATION
constexpr Dword OWNER_SECURITY_INFORMATION = 0x00000001;
// TOKEN_INFORMATION_CLASS, access to a token
constexpr int TokenUser = 1;
constexpr Dword TOKEN_QUERY = 0x0008;
// WELL_KNOWN_SID_TYPE
constexpr int WinLocalSystemSid = 22;
constexpr int WinBuiltinAdministratorsSid = 26;

// TOKEN_USER: the account of a token. GetTokenInformation puts the SID it
// points at into the same buffer, after this.
struct TokenUserInfo {
    void* sid = nullptr;
    Dword attributes = 0;
};

class Security {
  public:
    virtual ~Security() = default;

    // A descriptor in the security descriptor definition language; `size`
    // may be null.
    [[nodiscard]] virtual Bool ConvertStringSecurityDescriptorToSecurityDescriptorA(
        const char* text, Dword revision, void** descriptor, Dword* size) = 0;
    // ERROR_SUCCESS or the error; `descriptor` receives the block to release.
    [[nodiscard]] virtual Dword GetNamedSecurityInfoA(const char* objectName, int objectType,
                                                      Dword securityInfo, void** owner,
                                                      void** group, void** dacl, void** sacl,
                                                      void** descriptor) = 0;
    [[nodiscard]] virtual Bool IsWellKnownSid(void* sid, int wellKnownSidType) = 0;
    // The SID of a well-known account or group into the caller's buffer of
    // `*size` bytes; ERROR_INSUFFICIENT_BUFFER with `*size` the size needed.
    [[nodiscard]] virtual Bool CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid,
                                                  Dword* size) = 0;
    [[nodiscard]] virtual Bool EqualSid(void* sid1, void* sid2) = 0;

    // The pseudo-handle of this process; it needs no closing.
    [[nodiscard]] virtual Handle GetCurrentProcess() = 0;
    // A token handle, closed with CloseHandle.
    [[nodiscard]] virtual Bool OpenProcessToken(Handle process, Dword desiredAccess,
                                                Handle* token) = 0;
    // ERROR_INSUFFICIENT_BUFFER, with `returnLength` the size needed, when
    // `info` is too small.
    [[nodiscard]] virtual Bool GetTokenInformation(Handle token, int infoClass, void* info,
                                                   Dword length, Dword* returnLength) = 0;
};

}  // namespace host
