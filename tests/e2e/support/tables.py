"""The one idiom for tables of cases: a list of rows (id, *values), each
row one pytest case under its id, with the marks given for its id."""
import pytest


def table_params(table, marks=None):
    """pytest params from rows (id, *values); marks: {id: mark} for the
    rows that carry one (an xfail of a case that fails today)."""
    marks = marks or {}
    unknown = set(marks) - {row[0] for row in table}
    if unknown:
        raise ValueError("marks for no row: %r" % sorted(unknown))
    return [pytest.param(*row[1:], id=row[0], marks=marks.get(row[0], ())) for row in table]
