// TObject: the root of the classes whose objects a line list can carry
// beside its entries. Nothing here fails.
#pragma once

namespace palvex::files {

class TObject {
public:
    virtual ~TObject() = default;
};

} // namespace palvex::files
