/*
 * Gives each capacity verdict its translated phrase, with the English wording passed along as the
 * second argument of Translate.
 */
#include "engine/capacity_kind.h"

#include "engine/translate.h"

namespace drovask {

std::string CapacityKindName(TCapacityKind kind) {
    switch (kind) {
        case ckGood:
            return Translate("tstCapKindGood", "good");
        case ckLimbo:
            return Translate("tstCapKindLimbo", "limbo (writes past the real capacity are lost)");
        case ckWraparound:
            return Translate("tstCapKindWrap",
                             "wraparound (writes past the real capacity wrap onto the start)");
        case ckChain:
            return Translate("tstCapKindChain", "chain (addresses wrap above the real capacity)");
        // Goes on to the return after the switch, which also answers a value outside the enum, so
        // a string comes back either way.
        case ckDamaged:
            break;
    }
    return Translate("tstCapKindDamaged", "damaged (the first sector does not keep its data)");
}

}  // namespace drovask
