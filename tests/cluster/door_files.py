"""The door's data files as the cluster's tests write and read them: the
deck (22-byte records: an 18-byte name, the rank, a reserved word), the
player file (38-byte records: a 32-byte name, the balance, the hands
played), all little-endian, and a data directory prepared for callers.

    prepare(directory, deck=FIVES, players=[("Ann Example", 100, 0)])
    read_players(directory)   # {name: (balance, hands)}

A deck of FIVES makes every hand a pair that card three matches, so each
bet of 5 wins 15 whatever the draw: after h hands a record that started at
balance b stands at b + 15 h.
"""
import os
import struct

CARD = struct.Struct("<18shH")
PLAYER = struct.Struct("<32sih")
WIN_PER_HAND = 15

RANKS = ["Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Jack", "Queen", "King", "Ace"]
SUITS = ["Clubs", "Diamonds", "Hearts", "Spades"]
STANDARD = [(f"{rank} of {suit}", index + 2) for index, rank in enumerate(RANKS) for suit in SUITS]
FIVES = [("Five", 5)] * 52


def encode_deck(cards):
    return b"".join(CARD.pack(name.encode(), rank, 0) for name, rank in cards)


def encode_players(players):
    return b"".join(PLAYER.pack(name.encode(), balance, hands) for name, balance, hands in players)


def write(path, data, mode=0o644):
    with open(path, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.chmod(path, mode)


def prepare(directory, deck, players=(), password="cluster-sysop"):
    """A data directory for the door: its configuration, deck, an empty
    rules text and, when given, a player file."""
    os.makedirs(directory, exist_ok=True)
    write(os.path.join(directory, "talvo.cfg"), f"PASSWORD {password}\r\n".encode(), 0o600)
    write(os.path.join(directory, "talvo.dck"), encode_deck(deck))
    write(os.path.join(directory, "rules.fil"), b"")
    if players:
        write(os.path.join(directory, "player.dat"), encode_players(players))


def read_players(directory):
    """{name: (balance, hands)} of the player file; a name stored twice
    raises, since the door keeps one record a name."""
    with open(os.path.join(directory, "player.dat"), "rb") as stored:
        data = stored.read()
    players = {}
    for at in range(0, len(data) - PLAYER.size + 1, PLAYER.size):
        name, balance, hands = PLAYER.unpack_from(data, at)
        name = name.split(b"\0", 1)[0].decode("cp437")
        if name in players:
            raise ValueError(f"player.dat holds {name!r} twice")
        players[name] = (balance, hands)
    return players


def pending_visits(directory):
    """The visits kept for a later save (pending.XXXXXX)."""
    return sorted(name for name in os.listdir(directory) if name.startswith("pending."))
