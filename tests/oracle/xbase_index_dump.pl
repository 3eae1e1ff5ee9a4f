#!/usr/bin/perl
# Print every tag of a dBASE, FoxPro or Clipper index file (.CDX, .DCX, .MDX, .NDX, .NTX)
# as Perl's XBase::Index reads it (Debian libdbd-xbase-perl): the independent reader the
# index tests compare with (tests/engine/support/xbase_index_dump.h reads its output).
#
# Usage: xbase_index_dump.pl INDEX
#
# Output, one line each: "tag NAME" before the entries of a tag (in the tag list's order;
# an .NDX or .NTX file has one tag, named after the file), then "KEYHEX RECORD" per entry
# in index order. Keys come out as their bytes: XBase::Index is asked for character keys,
# and for .MDX, .NDX and .NTX files told not to turn numeric keys into numbers. For .CDX
# and .DCX files that reader has two quirks: the trailing fill bytes a leaf counts are
# dropped, and shared leading bytes taken from a previous key's fill read as zero bytes.
# A file it cannot read gives "error: ..." and exit status 2.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: $0 INDEX\n";
my ($base, $ext) = $file =~ m{([^/\\]+)\.([^.]+)$} or die "$file: no extension\n";
$ext = lc $ext;

sub fail { print "error: $_[0]\n"; exit 2; }

sub dump_tag {
    my ($name, $index) = @_;
    print "tag $name\n";
    $index->prepare_select;
    while (my ($key, $record) = $index->fetch) {
        print unpack('H*', $key), " $record\n";
    }
    fail("$name: " . $index->errstr) if $index->errstr;
}

if ($ext eq 'cdx' or $ext eq 'dcx') {
    # XBase::Index picks its reader by the file's extension; .DCX files are CDX files too.
    my $top = XBase::cdx->new($file, type => 'C') or fail(XBase::cdx->errstr);
    for my $tag ($top->tags) {
        my $index = XBase::cdx->new($file, type => 'C', tag => $tag)
            or fail(XBase::cdx->errstr);
        dump_tag($tag, $index);
    }
} else {
    my $open = sub {
        my $index = XBase::Index->new($file, type => 'C', @_) or fail(XBase::Index->errstr);
        $index->{'key_type'} = 0;    # the key bytes, not a number read from them
        return $index;
    };
    if ($ext eq 'mdx') {
        dump_tag($_, $open->(tag => $_)) for $open->()->tags;
    } elsif ($ext eq 'ndx' or $ext eq 'ntx') {
        dump_tag(uc $base, $open->());
    } else {
        fail("$file: not an index file this script knows (.cdx, .dcx, .mdx, .ndx, .ntx)");
    }
}
exit 0;
