"""A tour of pyzuvex: the normal distribution, random-variable arithmetic, a random vector, and a
Gaussian-process regression on scikit-learn's bundled diabetes data (disease progression one
year after baseline against body mass index), with a plot of the posterior."""

import importlib
import sys
from pathlib import Path

import numpy as np

import pyzuvex

HERE = Path(__file__).resolve().parent


def normal_table():
    d = pyzuvex.NormalDistribution(mean=0.0, stddev=1.0)
    print("Standard normal distribution")
    print(f"{'x':>6} {'pdf(x)':>12} {'cdf(x)':>12}")
    for x in (-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0):
        print(f"{x:6.1f} {d.pdf(x):12.6f} {d.cdf(x):12.6f}")


def other_demos():
    """The random-variable and random-vector demos beside this file."""
    sys.path.insert(0, str(HERE))
    for name in ("random_variables", "random_vectors"):
        print()
        importlib.import_module(name).demo()


def diabetes_bmi():
    """Body mass index and disease progression of the 442 patients, both standardised."""
    from sklearn.datasets import load_diabetes  # bundled with scikit-learn: no download

    data = load_diabetes()
    bmi = data.data[:, list(data.feature_names).index("bmi")]
    x = (bmi - bmi.mean()) / bmi.std()
    y_mean, y_std = data.target.mean(), data.target.std()
    return x, (data.target - y_mean) / y_std, y_mean, y_std


def gaussian_process(png=HERE / "posterior.png"):
    x_obs, y, y_mean, y_std = diabetes_bmi()
    grid = np.linspace(x_obs.min(), x_obs.max(), 60)
    # Observed inputs first, then the grid at which the posterior is wanted.
    x = np.concatenate([x_obs, grid])
    observed = np.arange(len(x_obs), dtype=np.int32)
    nu = pyzuvex.NU_2_5
    start = pyzuvex.MaternHyperparams(1.0, 1.0, 0.5, nu)
    lower = pyzuvex.MaternHyperparams(0.05, 0.1, 0.01, nu)
    upper = pyzuvex.MaternHyperparams(10.0, 20.0, 5.0, nu)
    kernel = pyzuvex.Matern(start, lower, upper, observed)
    gp = pyzuvex.GaussianProcess(x, y, observed, kernel)

    print()
    print(f"Gaussian process (Matern 5/2) on {len(x_obs)} patients of the diabetes data")
    print(f"  log marginal likelihood at the start: {gp.log_marginal_likelihood():.4f}")
    gp.optimize(progress_output=False)
    fitted = kernel.get_hyperparameters()
    print(
        f"  fitted: signal_stdv {fitted.signal_stdv:.4f}, lengthscale {fitted.lengthscale:.4f}, "
        f"noise_stdv {fitted.noise_stdv:.4f} ({gp.hp_opt_meta.iter} likelihood evaluations)"
    )
    print(f"  log marginal likelihood after fitting: {gp.log_marginal_likelihood():.4f}")

    means, sds = (np.asarray(v) for v in gp.get_posterior())
    # Back to the data's units: progress = mean + std * standardised value.
    means, sds = y_mean + y_std * means, y_std * sds
    print("  posterior of the underlying trend (noise-free), in units of disease progression:")
    print(f"  {'bmi (std.)':>10} {'mean':>9} {'stddev':>9}")
    for i in range(0, len(grid), 10):
        print(f"  {grid[i]:10.3f} {means[i]:9.2f} {sds[i]:9.2f}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.scatter(x_obs, y_mean + y_std * y, s=8, color="0.55", label="patients")
    ax.fill_between(
        grid,
        means - 2 * sds,
        means + 2 * sds,
        color="tab:blue",
        alpha=0.25,
        label="mean ± 2 standard deviations",
    )
    ax.plot(grid, means, color="tab:blue", lw=2, label="posterior mean")
    ax.set_xlabel("body mass index (standardised)")
    ax.set_ylabel("disease progression after one year")
    ax.set_title("Gaussian-process posterior, Matern 5/2 kernel")
    ax.legend(loc="upper left")
    fig.tight_layout()
    fig.savefig(png, dpi=110)
    plt.close(fig)
    print(f"  plot written to {png}")


if __name__ == "__main__":
    normal_table()
    other_demos()
    gaussian_process()
