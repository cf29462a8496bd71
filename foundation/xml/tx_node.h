#pragma once

// Opaque handles into an XMLParser's document. A parser owns everything it hands out: a TXNode or a
// TXNodeList stays valid until the parser that produced it is destroyed, and callers never free one.
// A null handle means "no node" / "no list".

namespace qubo {

struct TXNodeOpaque;
struct TXNodeListOpaque;

using TXNode = TXNodeOpaque*;
using TXNodeList = TXNodeListOpaque*;

}  // namespace qubo
