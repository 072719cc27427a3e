import pytest


@pytest.fixture(scope="session")
def zv():
    import pyzuvex

    return pyzuvex
