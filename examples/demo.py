"""A tour of pyzuvex."""

import pyzuvex


def normal_table():
    d = pyzuvex.NormalDistribution(mean=0.0, stddev=1.0)
    print("Standard normal distribution")
    print(f"{'x':>6} {'pdf(x)':>12} {'cdf(x)':>12}")
    for x in (-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0):
        print(f"{x:6.1f} {d.pdf(x):12.6f} {d.cdf(x):12.6f}")


if __name__ == "__main__":
    normal_table()
