"""Servers, certificates and runners for the black-box tests."""
