#pragma once

namespace lumora::signin {

// Off only when PELKO_SHARED_SIGNIN is exactly "0" after trimming; read afresh.
bool shared_signin_enabled();

}  // namespace lumora::signin
