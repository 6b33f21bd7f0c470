"""Fixtures shared by the black-box tests.

    def test_one_book(site, run_booklist):
        site.listing(1, [7])
        site.download(7, titles=["T》"], links=["https://ct.example/f/1"])
        result = run_booklist(b"1\n1\n", env=site.env())
        assert result.book_list == "1.《T》\nhttps://ct.example/f/1\n".encode()
"""

import functools

import pytest

from support.booklist import DirectSite, Site, run_booklist as _run_booklist
from support.pki import Pki


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    """A test CA; pki.leaf(hosts, ...) issues server certificates."""
    return Pki(tmp_path_factory.mktemp("pki"))


@pytest.fixture
def run_booklist(tmp_path):
    """run_booklist(stdin_bytes, env=None, cwd=tmp_path, timeout=60) -> Result."""
    return functools.partial(_run_booklist, cwd=tmp_path)


def _serving(site):
    """Yields the running `site`; afterwards fails the test if one of its
    handlers raised."""
    with site as s:
        yield s
    if s.server.errors:
        pytest.fail("a site handler raised:\n" + "\n".join(s.server.errors))


@pytest.fixture
def site(pki):
    """The catalogue site, reached through its proxy with site.env()."""
    yield from _serving(Site(pki))


@pytest.fixture
def direct_site(pki):
    """The catalogue site on a loopback port of its own, for --site."""
    yield from _serving(DirectSite(pki))
