// The `http` module: `get`, `post`, `request` and `stream`. Every call
// takes a Ctx whose deadline bounds the exchange and yields the pair
// (Response, error?); anything that goes wrong on the network is the error
// "http.NAME URL: DESCRIPTION" next to the zero response, while 4xx and 5xx
// answers are ordinary responses.
#pragma once
#include "load/library.h"
#include "stdlib/http_client.h"

namespace kelvo::http {

// Every member faults "http.NAME: bad arguments" for arguments of the
// wrong kind or count.
const Library& library();

// The headers a Request's `headers` value asks for: the entries whose key
// and value are both strings, in the map's order; nothing when it is not a
// map.
Headers request_headers(const Value& map);

}  // namespace kelvo::http
