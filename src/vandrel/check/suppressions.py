"""Findings accepted as they are: suppressions by code, everywhere or in
one source or key."""
from __future__ import annotations

import dataclasses
import fnmatch
import functools

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.keypath import KeyMask


@dataclasses.dataclass(frozen=True)
class Suppression:
    """``CODE``, or ``CODE:MASK``: the findings of that code whose source or
    key path the shell mask matches. A mask matches a source whole or at its
    end (``legacy/*.yml`` matches ``conf/legacy/a.yml``); a key path as
    ``--redact`` matches one (``KeyMask``: a key's name or the path down to
    it, so ``db.*`` and ``db`` cover ``db.pool.size``)."""
    code: str
    mask: str | None = None

    @classmethod
    def parse(cls, text):
        """``ValueError`` for a code that is not declared, or an empty
        mask."""
        code, colon, mask = text.partition(":")
        code = code.strip().upper()
        if code not in codes.CODES:
            raise ValueError(f"{text!r} names no code: the codes are "
                             f"{min(codes.CODES)} to {max(codes.CODES)}, "
                             f"listed in docs/codes.md")
        if colon and not mask:
            raise ValueError(f"{text!r}: a mask must follow ':', e.g. "
                             f"{code}:legacy/*.yml")
        return cls(code, mask or None)

    def __str__(self):
        return self.code if self.mask is None else f"{self.code}:{self.mask}"

    @functools.cached_property
    def key_mask(self):
        return KeyMask(self.mask)

    def matches(self, finding):
        if finding.code != self.code:
            return False
        if self.mask is None:
            return True
        source, key = finding.source, finding.key
        return source is not None and (
            fnmatch.fnmatchcase(source, self.mask) or
            fnmatch.fnmatchcase(source, f"*/{self.mask}")) or \
            key is not None and self.key_mask.covers(key)


def parsed(texts):
    """The suppressions the texts give, each once (see
    ``Suppression.parse``)."""
    return list(dict.fromkeys(Suppression.parse(text) for text in texts))


def applied(findings, suppressions):
    """The findings no suppression matches, with an info finding for each
    suppression that matched none; and how many were suppressed. A plain
    V901 suppression silences those reports, its own included."""
    kept, used, suppressed = [], set(), 0
    for finding in findings:
        matching = {s for s in suppressions if s.matches(finding)}
        used |= matching
        if matching:
            suppressed += 1
        else:
            kept.append(finding)
    for suppression in suppressions:
        if suppression in used:
            continue
        unused = Finding.of(codes.UNUSED_SUPPRESSION,
                            f"the suppression {str(suppression)!r} matches "
                            f"no finding: remove it")
        if not any(s.matches(unused) for s in suppressions):
            kept.append(unused)
    return kept, suppressed
