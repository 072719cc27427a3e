"""Multivariate normal random vectors: joint density, a marginal and a conditional."""

import numpy as np

import pyzuvex


def demo():
    mu = np.array([1.0, 2.0, 3.0])
    K = np.array([[2.0, 1.0, 0.0], [1.0, 2.0, 1.0], [0.0, 1.0, 2.0]])
    rv = pyzuvex.RandomVector(mu, K)
    print("Random vector with mean", mu.tolist(), "and a tridiagonal covariance")
    print(f"  joint density at the mean: {rv.joint_pdf(mu):.6f}")
    marginal = pyzuvex.get_marginal(rv, [2, 0])
    print(
        "  marginal of components (2, 0): mean",
        marginal.mu.tolist(),
        "covariance",
        marginal.K.tolist(),
    )
    conditional = pyzuvex.get_conditional(rv, [1], "=", [4.0])
    print(
        "  given component 1 = 4: mean",
        conditional.mu.tolist(),
        "covariance",
        np.round(conditional.K, 12).tolist(),
    )


if __name__ == "__main__":
    demo()
