// Builds without a DNS-SD layer: Bonjour device URIs find no address.
#include "ablink/ServiceResolver.h"

namespace velmora::ab {

std::shared_ptr<ServiceResolver> systemServiceResolver() { return nullptr; }

} // namespace velmora::ab
