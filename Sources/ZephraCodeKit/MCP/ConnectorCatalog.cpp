#include "ZephraCodeKit/MCP/ConnectorCatalog.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

JSONValue Connector::serverConfig() const
{
    if (legacySSE)
        return JSONValue::object({ { "url", url }, { "type", "sse" } });
    return JSONValue::object({ { "url", url } });
}

std::string Connector::normalize(std::string_view url)
{
    std::string form = text::lowercased(text::trimmingWhitespaceAndNewlines(url));
    while (form.ends_with('/'))
        form.pop_back();
    return form;
}

bool Connector::matches(std::string_view configured) const { return normalize(configured) == normalize(url); }

const std::vector<std::string>& ConnectorCatalog::categories()
{
    static const std::vector<std::string> list {
        "Documentação",
        "Desenvolvimento",
        "Projetos e produtividade",
        "Design",
        "Pagamentos e negócios",
    };
    return list;
}

const std::vector<Connector>& ConnectorCatalog::all()
{
    static const std::vector<Connector> list {
        { "context7", "Context7", "Upstash", "Documentação",
            "Documentação atualizada de bibliotecas e frameworks, direto no contexto", "https://mcp.context7.com/mcp",
            false },
        { "deepwiki", "DeepWiki", "Cognition", "Documentação",
            "Pergunte sobre a estrutura e o código de qualquer repositório público do GitHub",
            "https://mcp.deepwiki.com/mcp", false },
        { "cloudflare-docs", "Cloudflare Docs", "Cloudflare", "Documentação", "Pesquise a documentação da Cloudflare",
            "https://docs.mcp.cloudflare.com/mcp", false },
        { "huggingface", "Hugging Face", "Hugging Face", "Documentação",
            "Procure modelos, datasets, Spaces e artigos no Hugging Face", "https://huggingface.co/mcp", false },
        { "sentry", "Sentry", "Sentry", "Desenvolvimento",
            "Investigue erros e problemas de produção com o contexto do Sentry", "https://mcp.sentry.dev/mcp", false },
        { "supabase", "Supabase", "Supabase", "Desenvolvimento", "Gerencie bancos de dados, autenticação e armazenamento",
            "https://mcp.supabase.com/mcp", false },
        { "railway", "Railway", "Railway", "Desenvolvimento", "Implante e gerencie serviços e bancos na Railway",
            "https://mcp.railway.com", false },
        { "webflow", "Webflow", "Webflow", "Desenvolvimento", "Gerencie sites, páginas e conteúdo do Webflow",
            "https://mcp.webflow.com/sse", true },
        { "notion", "Notion", "Notion", "Projetos e produtividade",
            "Pesquise, leia e atualize páginas e bancos de dados do seu espaço", "https://mcp.notion.com/mcp", false },
        { "linear", "Linear", "Linear", "Projetos e produtividade", "Encontre, crie e atualize issues, projetos e ciclos",
            "https://mcp.linear.app/mcp", false },
        { "asana", "Asana", "Asana", "Projetos e produtividade", "Acompanhe tarefas, projetos e metas da equipe",
            "https://mcp.asana.com/sse", true },
        { "monday", "monday.com", "monday.com", "Projetos e produtividade",
            "Consulte e atualize quadros, itens e fluxos de trabalho", "https://mcp.monday.com/mcp", false },
        { "slack", "Slack", "Slack", "Projetos e produtividade", "Envie mensagens, busque conversas e leia canais",
            "https://mcp.slack.com/mcp", false },
        { "miro", "Miro", "Miro", "Projetos e produtividade", "Leia e crie diagramas e quadros colaborativos",
            "https://mcp.miro.com/", false },
        { "figma", "Figma", "Figma", "Design", "Leia designs e gere código melhor a partir do contexto do Figma",
            "https://mcp.figma.com/mcp", false },
        { "canva", "Canva", "Canva", "Design", "Pesquise, crie e exporte designs do Canva", "https://mcp.canva.com/mcp",
            false },
        { "quorvo", "Quorvo", "Quorvo", "Design", "Crie e publique páginas de venda e de captura no Quorvo",
            "https://mcp.quorvo.com/mcp", false },
        { "stripe", "Stripe", "Stripe", "Pagamentos e negócios",
            "Consulte clientes, cobranças e assinaturas; leia a documentação", "https://mcp.stripe.com", false },
        { "paypal", "PayPal", "PayPal", "Pagamentos e negócios", "Gerencie pedidos, faturas e transações do PayPal",
            "https://mcp.paypal.com/mcp", false },
        { "square", "Square", "Square", "Pagamentos e negócios", "Acesse pagamentos, catálogo e clientes do Square",
            "https://mcp.squareup.com/sse", true },
    };
    return list;
}

std::vector<Connector> ConnectorCatalog::search(std::string_view query)
{
    auto trimmed = text::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty())
        return all();
    std::vector<Connector> found;
    for (const auto& connector : all()) {
        for (const std::string* field : { &connector.name, &connector.publisher, &connector.summary, &connector.category }) {
            if (text::containsIgnoringCaseAndAccents(*field, trimmed)) {
                found.push_back(connector);
                break;
            }
        }
    }
    return found;
}

} // namespace zephra
