#pragma once
// Ice logger that sends the Ice run time's own messages into Qt logging, on the category
// "ice". Set it as the logger of a communicator (Ice::InitializationData::logger).

#include "strovex/strovex_export.h"

#include <Ice/Logger.h>

#include <memory>
#include <string>

namespace Strovex {

// Thread-safe: any Ice thread may call it. Create it with std::make_shared.
//
// Ice warns once per failed dispatch, so a caller that sends malformed requests in a loop
// would write a line each. Of warnings of one shape (the text without its numbers: ports,
// request ids), the first warningsPerWindow in each warningWindowS seconds are written;
// the rest are counted, and the next one written says how many were left out.
class STROVEX_EXPORT LoggerI
    : public Ice::Logger
    , public std::enable_shared_from_this<LoggerI>
{
public:
    static constexpr int warningsPerWindow = 5;
    static constexpr int warningWindowS = 60;

    void print(const std::string& message) override;
    void trace(const std::string& category, const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    std::string getPrefix() override;
    // The prefix is ignored: the category already says where the message comes from.
    std::shared_ptr<Ice::Logger> cloneWithPrefix(const std::string& prefix) override;
};

} // namespace Strovex
