"""The one idiom for tables of cases: a list of rows (id, *values), each
row one pytest case under its id."""
import pytest


def table_params(table):
    """pytest params from rows (id, *values)."""
    return [pytest.param(*row[1:], id=row[0]) for row in table]
