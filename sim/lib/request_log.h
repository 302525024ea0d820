// The request log, requests.log in the controller's folder: every request
// and every answer, in the order the controller saw them, one line each,
// fields separated by one TAB:
//
//   SEQ  >  NAME     BYTES
//   SEQ  <  OUTCOME  BYTES  NOTE
//
// SEQ is a decimal number shared by a request and its answer, counted across
// processes. NAME is the sub-command name for storage requests
// ("GetPartitionInfo"), "Presence" or "AccessState", or the export called
// ("TAVIPMGetSystemInfoParameter", "TAVIPMOEMGetCPLDVersion", which log their
// arguments as BYTES). BYTES are two-digit lower-case hex numbers separated by
// spaces: the request-length bytes from offset 32 in a request, the answered
// bytes from offset 32 in an answer (the returned block for the two calls).
// OUTCOME is "transport=T cc=XX" (T decimal, XX hex), "no-transfer", or for
// the calls "status=S" or "status=S no-block". NOTE is empty or says why a
// request was refused ("wrong session handle") or which scenario rule
// applied ("scenario: SecureKAVELUpdate@5 pending 3").
#pragma once

#include <cstdint>
#include <string>

namespace tavisim {

std::string hexBytes(const uint8_t* bytes, size_t count);

class RequestLog {
  public:
    explicit RequestLog(std::string file) : file_(std::move(file)) {}

    void request(uint64_t sequence, const std::string& name, const std::string& bytes) const;
    void answer(uint64_t sequence, const std::string& outcome, const std::string& bytes,
                const std::string& note) const;

  private:
    void append(const std::string& line) const;
    std::string file_;
};

}  // namespace tavisim
