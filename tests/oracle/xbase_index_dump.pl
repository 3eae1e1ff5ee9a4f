#!/usr/bin/perl
# Print every tag of a FoxPro compound index (.CDX, .DCX) as Perl's XBase::Index reads it
# (Debian libdbd-xbase-perl), an independent reader for the tests that write such files.
#
# Usage: xbase_index_dump.pl INDEX
#
# Output, one line each: "tag NAME" before the entries of a tag (in the tag list's order),
# then "KEYHEX RECORD" per entry in index order. XBase::Index is asked for character keys,
# so a key comes out as its bytes, with two quirks of that reader: the trailing fill bytes
# a leaf counts are dropped, and shared leading bytes taken from a previous key's fill read
# as zero bytes. A file it cannot read gives "error: ..." and exit status 2.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: $0 INDEX\n";

sub fail { print "error: $_[0]\n"; exit 2; }

# XBase::Index picks its reader by the file's extension; .DCX files are CDX files too.
my $top = XBase::cdx->new($file, type => 'C') or fail(XBase::cdx->errstr);
for my $tag ($top->tags) {
    my $index = XBase::cdx->new($file, type => 'C', tag => $tag)
        or fail(XBase::cdx->errstr);
    print "tag $tag\n";
    $index->prepare_select;
    while (my ($key, $record) = $index->fetch) {
        print unpack('H*', $key), " $record\n";
    }
    fail("$tag: " . $index->errstr) if $index->errstr;
}
