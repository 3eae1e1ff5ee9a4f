#!/usr/bin/perl
# Print every tag of a dBASE or Clipper index (.MDX, .NDX, .NTX) as Perl's XBase::Index
# reads it (Debian libdbd-xbase-perl): the independent reader the index tests compare
# with. The same output as xbase_index_dump.pl gives for .CDX files:
#
# Usage: xbase_other_index_dump.pl INDEX
#
# "tag NAME" before the entries of a tag (an .NDX or .NTX file has one, named after the
# file), then "KEYHEX RECORD" per entry in index order. Keys are the bytes the file holds:
# the reader is told not to turn numeric keys into numbers. A file it cannot read gives
# "error: ..." and exit status 2.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: $0 INDEX\n";
my ($base, $ext) = $file =~ m{([^/\\]+)\.([^.]+)$} or die "$file: no extension\n";
$ext = lc $ext;

sub fail { print "error: $_[0]\n"; exit 2; }

sub open_index {
    my @opts = (type => 'C', @_);
    my $index = XBase::Index->new($file, @opts) or fail(XBase::Index->errstr);
    $index->{'key_type'} = 0;    # the key bytes, not a number read from them
    return $index;
}

sub dump_tag {
    my ($name, $index) = @_;
    print "tag $name\n";
    $index->prepare_select;
    while (my ($key, $record) = $index->fetch) {
        print unpack('H*', $key), " $record\n";
    }
    fail("$name: " . $index->errstr) if $index->errstr;
}

if ($ext eq 'mdx') {
    for my $tag (open_index()->tags) {
        dump_tag($tag, open_index(tag => $tag));
    }
} elsif ($ext eq 'ndx' or $ext eq 'ntx') {
    dump_tag(uc $base, open_index());
} else {
    fail("$file: not an .mdx, .ndx or .ntx file");
}
exit 0;
