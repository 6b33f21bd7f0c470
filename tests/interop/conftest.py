"""Fixtures of the interop matrix (see interop_lab.py and test_interop.py).

The full matrix runs with BOOKLIST_INTEROP=full in the environment or
--interop-full on the pytest command line; otherwise a representative
subset does.
"""

import pytest

from interop_lab import Lab


def pytest_addoption(parser):
    parser.addoption("--interop-full", action="store_true",
                     help="run every cell of the interop matrix")


@pytest.fixture(scope="session")
def lab():
    """The session's Lab; every server and proxy it started is stopped at the end."""
    lab = Lab()
    try:
        yield lab
    finally:
        lab.close()
