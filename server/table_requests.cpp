// Placeholder until the table requests are served: the server answers every
// table request as unknown.
#include "server/table_requests.h"

#include "engine/core/data_engine.h"

namespace gavrix::server {

TTableRequests::TTableRequests(TTableRequestContext context) : context_(std::move(context)) {}

TTableRequests::~TTableRequests() { CloseAll(); }

bool TTableRequests::Serves(std::uint16_t) noexcept { return false; }

void TTableRequests::Handle(std::uint16_t, remote::TWireMessage&, remote::TWireMessage&) {
  Engine().RaiseError(GAVRIX_REMOTEINVREQUEST);
}

void TTableRequests::CloseAll() noexcept {}

}  // namespace gavrix::server
