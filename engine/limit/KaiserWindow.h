#pragma once

namespace limit
{
/** The modified Bessel function of the first kind, order 0, by its power series cut after 39
    terms (ample for the window shapes used here, beta up to 13). */
inline double besselI0 (double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
    }
    return sum;
}
} // namespace limit
