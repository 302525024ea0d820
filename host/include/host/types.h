// Types and constants of the host seam. They carry the Windows values so the
// code above the seam reads like Win32 without ever including <windows.h>.
//
// Sources that also include <windows.h> (host/win32 only) must include this
// header first: the Windows macros of the same names would otherwise rewrite
// these declarations.
#pragma once

#include <cstdint>

namespace host {

using Byte = std::uint8_t;
using Word = std::uint16_t;
using Dword = std::uint32_t;
using Long = std::int32_t;
using Qword = std::uint64_t;
using Bool = int;

struct OpaqueHandle;
using Handle = OpaqueHandle*;
struct OpaqueKey;
using HKey = OpaqueKey*;
struct OpaqueModule;
using Module = OpaqueModule*;

inline Handle const INVALID_HANDLE_VALUE = reinterpret_cast<Handle>(~std::uintptr_t{0});

// Predefined registry roots: the sign-extended 32-bit values Windows uses.
inline HKey const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKey>(static_cast<std::intptr_t>(std::int32_t(0x80000000)));
inline HKey const HKEY_CURRENT_USER =
    reinterpret_cast<HKey>(static_cast<std::intptr_t>(std::int32_t(0x80000001)));
inline HKey const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKey>(static_cast<std::intptr_t>(std::int32_t(0x80000002)));
inline HKey const HKEY_USERS =
    reinterpret_cast<HKey>(static_cast<std::intptr_t>(std::int32_t(0x80000003)));

// System error codes.
constexpr Dword ERROR_SUCCESS = 0;
constexpr Dword ERROR_FILE_NOT_FOUND = 2;
constexpr Dword ERROR_PATH_NOT_FOUND = 3;
constexpr Dword ERROR_ACCESS_DENIED = 5;
constexpr Dword ERROR_INVALID_HANDLE = 6;
constexpr Dword ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr Dword ERROR_INVALID_DRIVE = 15;
constexpr Dword ERROR_NOT_READY = 21;
constexpr Dword ERROR_SHARING_VIOLATION = 32;
constexpr Dword ERROR_FILE_EXISTS = 80;
constexpr Dword ERROR_INVALID_PARAMETER = 87;
constexpr Dword ERROR_INSUFFICIENT_BUFFER = 122;
constexpr Dword ERROR_MOD_NOT_FOUND = 126;
constexpr Dword ERROR_PROC_NOT_FOUND = 127;
constexpr Dword ERROR_ALREADY_EXISTS = 183;
constexpr Dword ERROR_ENVVAR_NOT_FOUND = 203;
constexpr Dword ERROR_MORE_DATA = 234;
constexpr Dword ERROR_NO_MORE_FILES = 18;
constexpr Dword ERROR_BAD_EXE_FORMAT = 193;
constexpr Dword ERROR_DIRECTORY_INVALID = 267;
constexpr Dword ERROR_NO_MORE_ITEMS = 259;
constexpr Dword ERROR_KEY_DELETED = 1018;
constexpr Dword ERROR_CHILD_MUST_BE_VOLATILE = 1021;
constexpr Dword ERROR_NOT_OWNER = 288;
constexpr Dword ERROR_UNKNOWN_REVISION = 1305;
constexpr Dword ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr Dword ERROR_TIMEOUT = 1460;

// Registry access rights, options and value types.
constexpr Dword KEY_QUERY_VALUE = 0x0001;
constexpr Dword KEY_SET_VALUE = 0x0002;
constexpr Dword KEY_CREATE_SUB_KEY = 0x0004;
constexpr Dword KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr Dword KEY_WOW64_64KEY = 0x0100;
constexpr Dword KEY_WOW64_32KEY = 0x0200;
constexpr Dword KEY_READ = 0x20019;
constexpr Dword KEY_WRITE = 0x20006;
constexpr Dword KEY_ALL_ACCESS = 0xF003F;
constexpr Dword REG_OPTION_NON_VOLATILE = 0;
constexpr Dword REG_OPTION_VOLATILE = 1;
constexpr Dword REG_NONE = 0;
constexpr Dword REG_SZ = 1;
constexpr Dword REG_EXPAND_SZ = 2;
constexpr Dword REG_BINARY = 3;
constexpr Dword REG_DWORD = 4;
constexpr Dword REG_MULTI_SZ = 7;
constexpr Dword REG_QWORD = 11;
constexpr Dword REG_CREATED_NEW_KEY = 1;
constexpr Dword REG_OPENED_EXISTING_KEY = 2;

// Files.
constexpr Dword INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr Dword FILE_ATTRIBUTE_READONLY = 0x01;
constexpr Dword FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr Dword FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr Dword FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr Dword FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr Dword FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr Dword FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr Dword FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr Dword MAX_PATH = 260;
constexpr Dword MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr Dword MOVEFILE_WRITE_THROUGH = 0x8;
constexpr Dword FILE_APPEND_DATA = 0x0004;

// Drive types.
constexpr unsigned DRIVE_UNKNOWN = 0;
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_REMOVABLE = 2;
constexpr unsigned DRIVE_FIXED = 3;
constexpr unsigned DRIVE_REMOTE = 4;
constexpr unsigned DRIVE_CDROM = 5;

// Processes and windows.
constexpr Dword STARTF_USESHOWWINDOW = 0x00000001;
constexpr Dword STARTF_USESTDHANDLES = 0x00000100;
constexpr Word SW_HIDE = 0;
constexpr Word SW_SHOW = 5;
constexpr Dword STILL_ACTIVE = 259;
constexpr Dword CREATE_SUSPENDED = 0x00000004;
constexpr Dword CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr Dword CREATE_NO_WINDOW = 0x08000000;
constexpr Dword JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x00002000;
constexpr Dword LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
// SetInformationJobObject: the information class of JobObjectExtendedLimit.
constexpr int JobObjectExtendedLimitInformation = 9;

// Console control events.
constexpr Dword CTRL_C_EVENT = 0;
constexpr Dword CTRL_BREAK_EVENT = 1;
constexpr Dword CTRL_CLOSE_EVENT = 2;
constexpr Dword CTRL_LOGOFF_EVENT = 5;
constexpr Dword CTRL_SHUTDOWN_EVENT = 6;
// The exit code of a process ended by a console control event.
constexpr Dword STATUS_CONTROL_C_EXIT = 0xC000013A;

// SECURITY_ATTRIBUTES, field for field: whether a handle is inherited, and
// the access list of a new object (security.h).
struct SecurityAttributes {
    Dword nLength = sizeof(SecurityAttributes);
    void* lpSecurityDescriptor = nullptr;
    Bool bInheritHandle = 0;
};

// Error modes (SetErrorMode).
constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;

// Access rights of synchronization objects.
constexpr Dword SYNCHRONIZE = 0x00100000;
constexpr Dword MUTEX_MODIFY_STATE = 0x0001;
constexpr Dword MUTEX_ALL_ACCESS = 0x001F0001;

// Waits.
constexpr Dword INFINITE = 0xFFFFFFFF;
constexpr Dword WAIT_OBJECT_0 = 0;
constexpr Dword WAIT_ABANDONED_0 = 0x00000080;
constexpr Dword WAIT_TIMEOUT = 258;
constexpr Dword WAIT_FAILED = 0xFFFFFFFF;

}  // namespace host
