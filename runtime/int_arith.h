// The host integer's addition rule, written for any signed width: the host
// integer is 64 bits here and 32 bits on 64-bit Windows, and the overflow
// rule must hold at either.
#pragma once

#include <type_traits>

namespace marlstone {

// `sum` receives x + b wrapped to the width of I. The result is true when
// the wrapped sum is the true sum, which the host tests as "the sum has the
// sign of x or the sign of b": two operands of one sign cannot give a sum
// of the other sign without overflowing, and operands of opposite signs
// never overflow.
template <class I>
constexpr bool add_fits(I x, I b, I& sum) noexcept {
    static_assert(std::is_integral_v<I> && std::is_signed_v<I>);
    using U = std::make_unsigned_t<I>;
    sum = static_cast<I>(static_cast<U>(x) + static_cast<U>(b));
    return (sum ^ x) >= 0 || (sum ^ b) >= 0;
}

}  // namespace marlstone
