"""Arithmetic of independent normal random variables."""

from pyzuvex import NormalDistribution, RandomVariable


def demo():
    X = RandomVariable(NormalDistribution(mean=1.0, stddev=0.5))
    Y = RandomVariable(NormalDistribution(mean=2.0, stddev=1.0))
    print("Random variables X ~ N(1, 0.5^2), Y ~ N(2, 1)")
    S = X + Y  # closed form: N(3, 1.25)
    print(f"  X + Y  (normal)    pdf(3) = {S.pdist.pdf(3.0):.6f}  cdf(3) = {S.pdist.cdf(3.0):.6f}")
    P = X * Y  # compound: density by numerical integration
    print(f"  X * Y  (compound)  pdf(2) = {P.pdist.pdf(2.0):.6f}  cdf(2) = {P.pdist.cdf(2.0):.6f}")
    Q = X**2
    print(f"  X ** 2 (compound)  pdf(1) = {Q.pdist.pdf(1.0):.6f}")
    try:
        X + X
    except RuntimeError as e:
        print(f"  X + X refused: {str(e)[:60]}...")


if __name__ == "__main__":
    demo()
